#!/usr/bin/env bash
# debian-package.sh SOURCE_DIR
#
# The recipe of docs/packaging.md on a copy of this clone, as a facility
# follows it: dpkg-buildpackage makes the source package and both binary
# packages; lintian checks them all (any error or warning fails; info and
# pedantic tags are listed); the AppStream metadata and the desktop entry are
# validated; autopkgtest runs debian/tests on this machine (the null runner),
# which installs both packages; the installed files are checked, the guides'
# command blocks run with the installed programs
# (tests/docs/command_blocks.py --installed), and both packages are removed.
#
# Kept cheap: the build runs with the nocheck profile (the suite's tests and
# the benchmarks are neither built nor run: the suite runs them itself),
# without debug information and without debug symbol packages.
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root and no password-less
# sudo, or a tarnwick or vidmux-sim package or unowned files already where
# the packages would put their own: this test never replaces what it did
# not install).
set -euo pipefail

top=$(cd "${1:?usage: debian-package.sh SOURCE_DIR}" && pwd)
python=/usr/bin/python3

say() { echo "debian-package: $*" >&2; }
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
for tool in dpkg-buildpackage dh autopkgtest lintian appstreamcli desktop-file-validate; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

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
cleanup() {
    if [[ $installed -eq 1 ]]; then
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive timeout 120 \
            apt-get remove -y -q -o DPkg::Lock::Timeout=60 "${packages[@]}" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# --- the source: the clone's files, none of its build folders ---------------

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
src="$work/tarnwick-$version"
mkdir "$src"
if git -C "$top" rev-parse --show-toplevel >/dev/null 2>&1; then
    # Tracked and untracked files, as they are in the clone; a file deleted
    # but not yet committed is left out.
    (cd "$top" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$top" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$src"
else
    tar -C "$top" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

# --- dpkg-buildpackage: the source package and both binary packages ---------

start=$SECONDS
# No debug information either (-g0): nothing of it reaches the packages
# without -dbgsym packages, and it is a good part of the compile time.
(cd "$src" && env DEB_BUILD_OPTIONS="nocheck noddebs parallel=$(nproc)" DEB_CXXFLAGS_APPEND=-g0 \
    timeout 1500 dpkg-buildpackage -us -uc -Pnocheck) >"$work/build.log" 2>&1 || {
    tail -n 80 "$work/build.log" >&2
    fail "dpkg-buildpackage failed"
}
say "dpkg-buildpackage took $((SECONDS - start)) s"

arch=$(dpkg --print-architecture)
changes="$work/tarnwick_${version}_${arch}.changes"
dsc="$work/tarnwick_${version}.dsc"
[[ -f "$changes" && -f "$dsc" ]] || fail "no $(basename "$changes") or $(basename "$dsc")"
declare -A deb
debs=()
for package in "${packages[@]}"; do
    deb[$package]="$work/${package}_${version}_${arch}.deb"
    [[ -f "${deb[$package]}" ]] || fail "no $(basename "${deb[$package]}")"
    debs+=("${deb[$package]}")
done
shopt -s nullglob
built=("$work"/*.deb)
shopt -u nullglob
[[ ${#built[@]} -eq 2 ]] || fail "expected two .deb files, found ${#built[@]}: ${built[*]}"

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
        "$package|Version|^${version//./\\.}$"
        "$package|Maintainer|^[^<>]+ <[^ @<>]+@[^ @<>]+>$"
        "$package|Description|^.+"
    )
done
for check in "${control_checks[@]}"; do
    IFS='|' read -r package name pattern <<<"$check"
    value=$(dpkg-deb -f "${deb[$package]}" "$name")
    # A package named as its source carries no Source field.
    [[ $name == Source && -z "$value" ]] && value=$package
    [[ "$value" =~ $pattern ]] || fail "$package: control field $name is '$value', expected to match /$pattern/"
done
for package in "${packages[@]}"; do
    # The long description follows the summary line.
    [[ $(dpkg-deb -f "${deb[$package]}" Description | wc -l) -gt 2 ]] ||
        fail "$package has no long description"
    # Nothing of the panel in the simulator's package and the other way round.
    other=tarnwick
    [[ $package == tarnwick ]] && other=vidmux-sim
    if dpkg-deb -c "${deb[$package]}" | grep -q "/bin/$other\$"; then
        fail "$package holds the program $other"
    fi
done

# lintian on the source and both binary packages: no error and no warning;
# info and pedantic tags are listed.
lintian --display-info --pedantic --fail-on error,warning "$changes" >"$work/lintian.log" 2>&1 || {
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
grep -q "<release version=\"$version\"" "${metainfo[0]}" ||
    fail "the AppStream metadata names another release than $version"
desktop-file-validate "$work/tree/usr/share/applications/tarnwick.desktop" >&2 ||
    fail "desktop-file-validate refused tarnwick.desktop"

# The packages must not overwrite files that dpkg does not know of (an
# earlier 'cmake --install', say): the removal at the end would delete them.
for file in "${debs[@]}"; do
    while read -r path; do
        path=${path#.}
        if [[ -e "$path" && ! -d "$path" ]]; then
            skip "$path exists already and does not belong to a package; not overwriting it"
        fi
    done < <(dpkg-deb --fsys-tarfile "$file" | tar -t)
done

# --- autopkgtest on this machine: installs both packages ---------------------

installed=1
start=$SECONDS
status=0
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive timeout 900 \
    autopkgtest --no-built-binaries --output-dir "$work/autopkgtest" "${debs[@]}" "$dsc" -- null \
    >"$work/autopkgtest.log" 2>&1 || status=$?
say "autopkgtest took $((SECONDS - start)) s"
if [[ $status -ne 0 ]]; then
    tail -n 80 "$work/autopkgtest.log" >&2
    fail "autopkgtest ended with status $status"
fi
cat "$work/autopkgtest/summary" >&2
for package in "${packages[@]}"; do
    [[ "$(package_state "$package")" == "ii " ]] ||
        fail "$package state after autopkgtest is '$(package_state "$package")'"
done

# --- the installed files -------------------------------------------------------

# "package|test|path"
file_checks=(
    "tarnwick|-x|/usr/bin/tarnwick"
    "tarnwick|-f|/usr/share/applications/tarnwick.desktop"
    "tarnwick|-f|/usr/share/icons/hicolor/scalable/apps/tarnwick.svg"
    "tarnwick|-f|/usr/share/icons/hicolor/48x48/apps/tarnwick.png"
    "tarnwick|-f|/usr/share/man/man1/tarnwick.1.gz"
    "vidmux-sim|-x|/usr/bin/vidmux-sim"
    "vidmux-sim|-f|/usr/share/vidmux-sim/demo.toml"
    "vidmux-sim|-f|/usr/share/man/man1/vidmux-sim.1.gz"
)
for package in "${packages[@]}"; do
    file_checks+=("$package|-f|/usr/share/doc/$package/copyright" "$package|-f|/usr/share/doc/$package/changelog.gz")
done
for check in "${file_checks[@]}"; do
    IFS='|' read -r package op path <<<"$check"
    test "$op" "$path" || fail "$path is missing (or not $op)"
    owner=$(dpkg -S "$path" 2>/dev/null | cut -d: -f1)
    [[ "$owner" == "$package" ]] || fail "$path belongs to '$owner', not $package"
done
for package in "${packages[@]}"; do
    cmp -s <(zcat "/usr/share/doc/$package/changelog.gz") "$top/debian/changelog" ||
        fail "$package's changelog is not debian/changelog"
    cmp -s "/usr/share/doc/$package/copyright" "$top/debian/copyright" ||
        fail "$package's copyright file is not debian/copyright"
    dpkg --verify "$package" || fail "dpkg --verify $package: files differ from their checksums"
done

desktop=/usr/share/applications/tarnwick.desktop
for line in "Name=Tarnwick" "Exec=tarnwick" "Icon=tarnwick" "Type=Application"; do
    grep -qx "$line" "$desktop" || fail "$desktop has no line $line"
done

# PNG header: signature, then the IHDR chunk's width and height (big-endian).
png=/usr/share/icons/hicolor/48x48/apps/tarnwick.png
header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
[[ ${header:0:16} == 89504e470d0a1a0a ]] || fail "$png is not a PNG"
[[ ${header:32:16} == 0000003000000030 ]] || fail "$png is not 48x48 (IHDR ${header:32:16})"

for page in tarnwick vidmux-sim; do
    file="/usr/share/man/man1/$page.1.gz"
    [[ $(od -An -tx1 -j4 -N4 "$file" | tr -d ' ') == 00000000 ]] || fail "$file carries a time stamp"
    zcat "$file" | grep -q "^\.TH .*\"Tarnwick $version\"" || fail "$file is not the page of Tarnwick $version"
    warnings=$(zcat "$file" | groff -man -Tutf8 -ww -z 2>&1)
    [[ -z "$warnings" ]] || fail "groff warns about $file: $warnings"
    found=$(man -w "$page" 2>/dev/null || true)
    [[ -n "$found" && "$(realpath "$found")" == "$(realpath "$file")" ]] ||
        fail "man -w $page finds '$found', not $file"
done

# Nothing of the build: the installed programs name neither the clone nor
# the folder the package was built in.
for program in tarnwick vidmux-sim; do
    for tree in "$top" "$work"; do
        if grep -qaF "$tree/" "/usr/bin/$program"; then
            fail "/usr/bin/$program holds the build path $tree"
        fi
    done
done

# The guides' command blocks as a reader with the packages types them: the
# programs by name from /usr/bin, nothing of the build tree on PATH.
start=$SECONDS
status=0
"$top/scripts/with-private-network" --host tango-db.site=127.0.0.1 "$top/scripts/with-x11" \
    "$python" "$top/tests/docs/command_blocks.py" --source "$top" --installed \
    >"$work/docs.log" 2>&1 || status=$?
case $status in
0) say "the guides' command blocks ran with the installed programs in $((SECONDS - start)) s" ;;
77) say "the guides' command blocks were not run: $(tail -n 1 "$work/docs.log")" ;;
*)
    cat "$work/docs.log" >&2
    fail "the guides' command blocks failed with the installed programs"
    ;;
esac

# --- remove --------------------------------------------------------------------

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
    [[ ! -e "$path" ]] || fail "$path is still there after removal"
done

say "passed"
