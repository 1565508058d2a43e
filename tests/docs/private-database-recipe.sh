#!/usr/bin/env bash
# tests/docs/private-database-recipe.sh GUIDE VIDMUX_SIM
#
# Runs the shell blocks of the guide's "A private TANGO database" section
# exactly as written, in one shell and in order, on free ports in a folder of
# its own, then checks what they printed and that they left nothing running.
# Skipped (77) without mariadb-server, tango-db or libtango-tools.
set -uo pipefail
guide=$1
sim=$2

for tool in mariadb-install-db mariadbd mysql tango_admin /usr/lib/tango/DataBaseds; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
export TANGO_DB_DIR=$work/tango-db
# Whatever the blocks leave running when a step fails is ended here.
cleanup() {
    local name pid i
    for name in vidmux-sim databaseds mysqld; do
        [[ -s "$TANGO_DB_DIR/$name.pid" ]] || continue
        pid=$(cat "$TANGO_DB_DIR/$name.pid")
        kill "$pid" 2>/dev/null || continue
        for i in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -9 "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
export MYSQL_PORT TANGO_PORT
MYSQL_PORT=$(free_port)
TANGO_PORT=$(free_port)
export PATH="$(dirname "$sim"):$PATH"
unset TANGO_HOST MYSQL_HOST MYSQL_USER MYSQL_PASSWORD MYSQL_DATABASE

# The ```sh blocks between the section's heading and the next heading.
awk '
    /^## / { inside = ($0 == "## A private TANGO database") }
    inside && /^```sh$/ { block = 1; next }
    block && /^```$/ { block = 0; print ""; next }
    block { print }
' "$guide" > "$work/recipe.sh"
blocks=$(grep -c '^$' "$work/recipe.sh")
[[ $blocks -ge 5 ]] || { echo "FAIL: found $blocks shell blocks in $guide"; exit 1; }

# Each step of the recipe is bounded by its own waits; this bounds the whole.
timeout 240 bash "$work/recipe.sh" > "$work/out" 2>&1
status=$?
cat "$work/out"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[[ $status == 0 ]] || fail "the recipe ended with status $status"
for expected in "the tango schema is in place" \
    "TANGO database ready at 127.0.0.1:$TANGO_PORT" \
    "vidmux-sim: ready tango://127.0.0.1:" \
    "20 cameras"; do
    grep -qF "$expected" "$work/out" || fail "no line with: $expected"
done
[[ ! -e "$TANGO_DB_DIR" ]] || fail "the teardown left $TANGO_DB_DIR"
[[ $failures == 0 ]] && echo "recipe: all checks passed"
exit $((failures > 0))
