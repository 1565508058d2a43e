#!/usr/bin/env bash
# install-package.sh BUILD_DIR
#
# Builds the Debian packages tarnwick and vidmux-sim from an already-built
# tree, checks them with lintian (any error or warning fails; info and
# pedantic tags are listed), validates the AppStream metadata and the
# desktop entry, installs both on this machine with apt, checks the
# installed files, runs the installed simulator and a headless panel against
# it and the guides' command blocks with the installed programs
# (tests/docs/command_blocks.py --installed), then removes both packages and
# checks that their programs are gone.
#
# A build tree configured without a maintainer is packaged with a test
# identity at a reserved, undeliverable domain (.invalid): these packages are
# removed again and never shipped.
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root and no password-less
# sudo, or a tarnwick or vidmux-sim package or unowned files already where
# the packages would put their own: this test never replaces what it did
# not install).
set -euo pipefail

build=$(cd "${1:?usage: install-package.sh BUILD_DIR}" && pwd)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cpack=${CPACK_COMMAND:-cpack}
python=/usr/bin/python3
# Starting the simulator and reading its ready line: this tree's launcher.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/simulator.sh"

say() { echo "install-package: $*" >&2; }
fail() {
    say "FAIL: $*"
    exit 1
}
skip() {
    say "SKIP: $*"
    exit 77
}

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    skip "installing a package needs root or password-less sudo"
fi

packages=(tarnwick vidmux-sim)
package_state() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null || true; }
for package in "${packages[@]}"; do
    state=$(package_state "$package")
    if [[ -n "$state" && "$state" != "un " ]]; then
        skip "a $package package is on this machine already ($state); remove it to run this test"
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-package.XXXXXX")
installed=0
pids=()
# Waits up to $2 seconds for process $1 to end.
gone() {
    local deadline=$((SECONDS + $2))
    while kill -0 "$1" 2>/dev/null; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        gone "$pid" 10 || kill -KILL "$pid" 2>/dev/null || true
    done
    if [[ $installed -eq 1 ]]; then
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive timeout 120 \
            apt-get remove -y -q -o DPkg::Lock::Timeout=60 "${packages[@]}" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# --- build the packages ------------------------------------------------------

# cpack first brings the build tree up to date (the `preinstall` step), which
# is quick when the tree was built before the tests run.
maintainer_override=()
if grep -q '^TARNWICK_PACKAGE_MAINTAINER:STRING=$' "$build/CMakeCache.txt"; then
    maintainer_override=(-D "CPACK_DEBIAN_PACKAGE_MAINTAINER=Tarnwick package test <package-test@packaging-test.invalid>")
fi
(cd "$build" && timeout 240 "$cpack" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" \
    "${maintainer_override[@]}") >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    find "$work/out" -name PreinstallOutput.log -exec tail -40 {} + >&2
    fail "cpack -G DEB failed"
}

arch=$(dpkg --print-architecture)
shopt -s nullglob
debs=("$work"/out/*.deb)
shopt -u nullglob
[[ ${#debs[@]} -eq 2 ]] || fail "expected two .deb files, found ${#debs[@]}: ${debs[*]}"
declare -A deb
for package in "${packages[@]}"; do
    for file in "${debs[@]}"; do
        [[ "$(dpkg-deb -f "$file" Package)" == "$package" ]] && deb[$package]=$file
    done
    [[ -n "${deb[$package]:-}" ]] || fail "no package $package among ${debs[*]}"
    version=$(dpkg-deb -f "${deb[$package]}" Version)
    [[ "$(basename "${deb[$package]}")" == "${package}_${version}_${arch}.deb" ]] ||
        fail "package file is $(basename "${deb[$package]}"), expected ${package}_${version}_${arch}.deb"
done

# Control fields: "package|field|pattern the value must match" (extended regex).
control_checks=(
    "tarnwick|Architecture|^${arch}$"
    "tarnwick|Depends|(^|, )libtango9( |,|$)"
    "tarnwick|Depends|(^|, )libqt6widgets6"
    "tarnwick|Depends|(^|, )libxcb-ewmh2"
    "tarnwick|Recommends|^fonts-wine, fonts-liberation$"
    "tarnwick|Suggests|^vidmux-sim, python3-tango$"
    "tarnwick|Section|^video$"
    "vidmux-sim|Architecture|^${arch}$"
    "vidmux-sim|Depends|(^|, )libtango9( |,|$)"
    "vidmux-sim|Suggests|^python3-tango$"
    "vidmux-sim|Section|^science$"
)
for package in "${packages[@]}"; do
    control_checks+=(
        "$package|Source|^tarnwick$"
        "$package|Maintainer|^[^<>]+ <[^ @<>]+@[^ @<>]+>$"
        "$package|Homepage|^(https?://.+)?$"
        "$package|Description|^.+"
    )
done
for check in "${control_checks[@]}"; do
    IFS='|' read -r package name pattern <<<"$check"
    value=$(dpkg-deb -f "${deb[$package]}" "$name")
    [[ "$value" =~ $pattern ]] || fail "$package: control field $name is '$value', expected to match /$pattern/"
done
for package in "${packages[@]}"; do
    # The long description follows the summary line.
    [[ $(dpkg-deb -f "${deb[$package]}" Description | wc -l) -gt 2 ]] ||
        fail "$package has no long description"
    # Nothing of the panel in the simulator's package and the other way round.
    other=tarnwick
    [[ $package == tarnwick ]] && other=vidmux-sim
    listing=$(dpkg-deb -c "${deb[$package]}")
    if grep -q "/bin/$other\$" <<<"$listing"; then
        fail "$package holds the program $other"
    fi
done

# lintian: no error and no warning; info and pedantic tags are listed.
lintian --info --pedantic --fail-on error,warning "${debs[@]}" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian reports errors or warnings"
}
grep -E '^[IP]: ' "$work/lintian.log" >&2 || true

# The panel's AppStream metadata and desktop entry, as packaged.
mkdir "$work/tree"
dpkg-deb -x "${deb[tarnwick]}" "$work/tree"
shopt -s nullglob
metainfo=("$work"/tree/usr/share/metainfo/*.metainfo.xml)
shopt -u nullglob
[[ ${#metainfo[@]} -eq 1 ]] || fail "expected one AppStream file in tarnwick, found ${#metainfo[@]}"
appstreamcli validate --no-net "${metainfo[0]}" >&2 || fail "appstreamcli refused ${metainfo[0]##*/}"
grep -q '<launchable type="desktop-id">tarnwick.desktop</launchable>' "${metainfo[0]}" ||
    fail "the AppStream metadata does not launch tarnwick.desktop"
desktop-file-validate "$work/tree/usr/share/applications/tarnwick.desktop" >&2 ||
    fail "desktop-file-validate refused tarnwick.desktop"

# The package must not overwrite files that dpkg does not know of (an earlier
# 'cmake --install', say): the removal at the end would delete them.
for file in "${debs[@]}"; do
    while read -r path; do
        path=${path#.}
        if [[ -e "$path" && ! -d "$path" ]]; then
            skip "$path exists already and does not belong to a package; not overwriting it"
        fi
    done < <(dpkg-deb --fsys-tarfile "$file" | tar -t)
done

# --- install ---------------------------------------------------------------

installed=1
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive timeout 300 \
    apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=120 "${debs[@]}" \
    >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get install of the packages failed"
}
for package in "${packages[@]}"; do
    [[ "$(package_state "$package")" == "ii " ]] ||
        fail "$package state after install is '$(package_state "$package")'"
done

bin=$(dpkg -L tarnwick | grep '/bin/tarnwick$' || true)
[[ -n "$bin" ]] || fail "the package tarnwick holds no bin/tarnwick"
prefix=${bin%/bin/tarnwick}
[[ "$prefix" == /usr ]] || fail "the packages install under $prefix, not /usr"

# Installed files: "package|test|path below the prefix".
file_checks=(
    "tarnwick|-x|bin/tarnwick"
    "tarnwick|-f|share/applications/tarnwick.desktop"
    "tarnwick|-f|share/icons/hicolor/scalable/apps/tarnwick.svg"
    "tarnwick|-f|share/icons/hicolor/48x48/apps/tarnwick.png"
    "tarnwick|-f|share/man/man1/tarnwick.1.gz"
    "vidmux-sim|-x|bin/vidmux-sim"
    "vidmux-sim|-f|share/vidmux-sim/demo.toml"
    "vidmux-sim|-f|share/man/man1/vidmux-sim.1.gz"
)
for package in "${packages[@]}"; do
    file_checks+=("$package|-f|share/doc/$package/copyright" "$package|-f|share/doc/$package/changelog.gz")
done
for check in "${file_checks[@]}"; do
    IFS='|' read -r package op path <<<"$check"
    path="$prefix/$path"
    test "$op" "$path" || fail "$path is missing (or not $op)"
    owner=$(dpkg -S "$path" 2>/dev/null | cut -d: -f1)
    [[ "$owner" == "$package" ]] || fail "$path belongs to '$owner', not $package"
done
for package in "${packages[@]}"; do
    changelog="$prefix/share/doc/$package/changelog.gz"
    # gzip -n: no name and no time stamp in the header.
    [[ $(od -An -tx1 -j4 -N4 "$changelog" | tr -d ' ') == 00000000 ]] ||
        fail "$changelog carries a time stamp"
    grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
        "$prefix/share/doc/$package/copyright" || fail "$package's copyright file is not machine-readable"
    dpkg --verify "$package" || fail "dpkg --verify $package: files differ from their checksums"
done

desktop="$prefix/share/applications/tarnwick.desktop"
for line in "Name=Tarnwick" "Exec=tarnwick" "Icon=tarnwick" "Type=Application"; do
    grep -qx "$line" "$desktop" || fail "$desktop has no line $line"
done

# PNG header: signature, then the IHDR chunk's width and height (big-endian).
png="$prefix/share/icons/hicolor/48x48/apps/tarnwick.png"
header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
[[ ${header:0:16} == 89504e470d0a1a0a ]] || fail "$png is not a PNG"
[[ ${header:32:16} == 0000003000000030 ]] || fail "$png is not 48x48 (IHDR ${header:32:16})"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/tarnwick.svg" || fail "the SVG icon holds no <svg>"

for page in tarnwick vidmux-sim; do
    file="$prefix/share/man/man1/$page.1.gz"
    gzip -t "$file" || fail "$file is not a valid gzip file"
    zcat "$file" | grep -q "^\.TH " || fail "$file holds no man page"
    if command -v groff >/dev/null; then
        warnings=$(zcat "$file" | groff -man -Tutf8 -ww -z 2>&1)
        [[ -z "$warnings" ]] || fail "groff warns about $file: $warnings"
    fi
    if command -v man >/dev/null; then
        found=$(man -w "$page" 2>/dev/null || true)
        [[ -n "$found" && "$(realpath "$found")" == "$(realpath "$file")" ]] ||
            fail "man -w $page finds '$found', not $file"
    fi
done

# Nothing of the build: the installed programs name neither the source tree
# nor the build tree (the simulator finds its demo from its own place).
for program in tarnwick vidmux-sim; do
    for tree in "$top" "$build"; do
        if grep -qaF "$tree/" "$prefix/bin/$program"; then
            fail "$prefix/bin/$program holds the build path $tree"
        fi
    done
done

# --- run the installed programs ----------------------------------------------

help=$(timeout 20 "$prefix/bin/vidmux-sim" --help) || fail "vidmux-sim --help ended with status $?"
grep -q -- "--topology" <<<"$help" || fail "vidmux-sim --help does not mention --topology"

# The installed simulator with its default installation: the packaged demo
# (this tree's launcher only needs its ready line).
start_simulator "$work" timeout 120 "$prefix/bin/vidmux-sim" --port 0 ||
    fail "the installed vidmux-sim did not start"
demo="$prefix/share/vidmux-sim/demo.toml"
demo_size="($(grep -c '^\[\[camera\]\]' "$demo") cameras, $(grep -c '^\[\[server\]\]' "$demo") servers)"
[[ $SIM_READY_LINE == *"$demo_size" ]] ||
    fail "the installed vidmux-sim does not serve the packaged demo $demo_size: $SIM_READY_LINE"
sim_pid=$SIM_PID
pids+=("$sim_pid")
host=${SIM_ENDPOINT%:*}
port=$SIM_PORT
say "simulator ready at $host:$port"

# The panel: headless, a lock folder and configuration of its own, and the
# simulator as its only database-less device server.
mkdir -m 700 "$work/runtime" "$work/config"
env -u DISPLAY -u TANGO_HOST \
    TARNWICK_DEVICE_SERVERS="ZELB/VIDMUX=$host:$port" \
    QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$work/runtime" \
    XDG_CONFIG_HOME="$work/config" \
    timeout 120 "$prefix/bin/tarnwick" >"$work/panel.out" 2>"$work/panel.err" &
panel_pid=$!
pids+=("$panel_pid")

# A failed load ends the panel (or, headless, leaves it waiting in its error
# box); a finished load attaches the change monitor, which reads the
# simulator's change counter once a second for as long as the panel runs. So
# the panel has loaded when it is still running and the simulator keeps
# serving reads, well beyond the initial configuration reads, second after
# second: checked through the simulator's own read counter.
"$python" - "$host" "$port" "$panel_pid" <<'EOF' || {
import sys, time
try:
    import tango
except ImportError:
    sys.exit("python3-tango is needed to watch the simulator")

host, port, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
mp = tango.DeviceProxy(f"tango://{host}:{port}/ZELB/VIDMUX/MPServer#dbase=no")
minimum = mp.read_attribute("NumCameras").value + mp.read_attribute("NumServers").value

def alive():
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False

def reads():
    return mp.read_attribute("ServedReads").value

deadline = time.monotonic() + 30
# The configuration has been read.
while reads() < minimum:
    if not alive():
        sys.exit("the panel ended before it read the configuration")
    if time.monotonic() > deadline:
        sys.exit(f"the panel made only {reads()} reads")
    time.sleep(0.2)
# Then reads go on, once a second, while the panel keeps running: three more
# rises of the counter, each within a few seconds of the last.
last, rises, since = reads(), 0, time.monotonic()
while rises < 3:
    time.sleep(1.0)
    if not alive():
        sys.exit("the panel ended after it read the configuration")
    now = reads()
    if now > last:
        rises, last, since = rises + 1, now, time.monotonic()
    elif time.monotonic() - since > 5:
        sys.exit(f"the panel stopped reading after {last} reads: its load did not finish")
print(f"panel running; simulator served {last} reads", file=sys.stderr)
EOF
    say "panel stderr:"
    cat "$work/panel.err" >&2
    fail "the installed panel did not load against the simulator"
}

kill -TERM "$panel_pid"
gone "$panel_pid" 20 || fail "the panel did not end on SIGTERM"
stop_simulator 20 || fail "the simulator did not end on SIGTERM"
pids=()

# The guides' command blocks as a reader with the packages types them: the
# programs by name from $prefix/bin, nothing of the build tree on PATH.
if [[ $prefix == /usr ]]; then
    status=0
    "$top/scripts/with-private-network" --host tango-db.site=127.0.0.1 "$top/scripts/with-x11" \
        "$python" "$top/tests/docs/command_blocks.py" --source "$top" --installed \
        >"$work/docs.log" 2>&1 || status=$?
    case $status in
    0) say "the guides' command blocks ran with the installed programs" ;;
    77) say "the guides' command blocks were not run: $(tail -n 1 "$work/docs.log")" ;;
    *)
        cat "$work/docs.log" >&2
        fail "the guides' command blocks failed with the installed programs"
        ;;
    esac
fi

# --- remove ------------------------------------------------------------------

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive timeout 120 \
    apt-get remove -y -q -o DPkg::Lock::Timeout=120 "${packages[@]}" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get remove ${packages[*]} failed"
}
installed=0
for package in "${packages[@]}"; do
    [[ "$(package_state "$package")" != "ii " ]] || fail "$package still installed after removal"
done
for check in "${file_checks[@]}"; do
    IFS='|' read -r package op path <<<"$check"
    [[ ! -e "$prefix/$path" ]] || fail "$prefix/$path is still there after removal"
done

say "passed"
