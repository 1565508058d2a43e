#!/usr/bin/env bash
# tests/app/command-line.sh TARNWICK
#
# The panel's own words and its start without a display: --help and
# --version answer and end with 0 without contacting anything (a contact
# would fail here: the database address is a closed port and the directory
# is empty), and a start with no display ends with one line and status 3.
set -uo pipefail
exe=$1
export TANGO_HOST=127.0.0.1:1 TARNWICK_DEVICE_SERVERS=
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Each run is bounded: a panel that took the word as a device context would
# wait at its error box.
run() { timeout 30 "$exe" "$@" >"$tmp/out" 2>"$tmp/err"; echo $? >"$tmp/status"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

run --help
[[ $(<"$tmp/status") == 0 ]] || fail "--help ended with $(<"$tmp/status"): $(<"$tmp/err")"
head -n1 "$tmp/out" | grep -qx 'Usage: tarnwick \[CONTEXT \[SERVER\]\]' ||
    fail "--help printed: $(<"$tmp/out")"
[[ ! -s "$tmp/err" ]] || fail "--help wrote to standard error: $(<"$tmp/err")"

run --version
[[ $(<"$tmp/status") == 0 ]] || fail "--version ended with $(<"$tmp/status")"
grep -qx 'tarnwick [0-9][0-9.]*' "$tmp/out" || fail "--version printed: $(<"$tmp/out")"

# Only the first word counts: later it is an ordinary (ignored) word, so the
# panel goes on to start and meets the missing display.
for words in "" "LAB --help"; do
    # shellcheck disable=SC2086
    QT_QPA_PLATFORM=xcb run $words
    status=$(<"$tmp/status")
    [[ $status == 3 ]] || fail "no display, words '$words': status $status, not 3: $(<"$tmp/err")"
    lines=$(wc -l <"$tmp/err")
    [[ $lines == 1 ]] || fail "no display, words '$words': $lines lines on standard error: $(<"$tmp/err")"
    grep -q '^tarnwick: cannot open the display' "$tmp/err" ||
        fail "no display, words '$words': $(<"$tmp/err")"
done

[[ $failures == 0 ]] && echo "command-line: all checks passed"
exit $((failures > 0))
