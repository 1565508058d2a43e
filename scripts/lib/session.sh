#!/usr/bin/env bash
# The start, wait and stop skeleton of the scripts that run a command inside a
# session of its own (with-x11, with-weston, with-journald): a private work
# folder, the servers started into it, waits on their readiness, and their
# end when the command ends or the script is interrupted.
#
# Sourced (bash). SESSION_NAME prefixes messages and names the work folder;
# SESSION_DEADLINE (seconds, default 10) bounds each wait.
#   session_begin
#       makes the work folder SESSION_WORK (mode 700) and sets the traps: on
#       exit the servers are stopped and the folder removed; SIGINT, SIGTERM
#       and SIGHUP end the script with 130, 143 and 129. Gives the session no
#       D-Bus session bus (see below).
#   session_spawn LABEL LOG COMMAND [ARGS...]
#       starts COMMAND in the background with both outputs in LOG and keeps
#       it as one of the session's servers (pid in SESSION_PID).
#   session_wait_for CONDITION [ARGS...]
#       polls CONDITION every 50 ms until it holds; fails when the deadline
#       passes or a server of the session has ended.
#   session_stop_servers
#       SIGTERM to every server, the last started first, up to 5 seconds for
#       each to end, then SIGKILL; forgets them.
#   session_fail MESSAGE
#       prints MESSAGE and the end of each WORK/*.log, exits with 1.
#   session_run COMMAND [ARGS...]
#       runs COMMAND and exits with its status. When it fails, says which
#       server had ended by then (a test's own failure or a server gone from
#       under it) and prints the end of each WORK/*.log.

SESSION_DEADLINE=${SESSION_DEADLINE:-10}
SESSION_WORK=""
SESSION_PID=""
session_pids=()
session_labels=()

session_begin() {
    SESSION_WORK=$(mktemp -d "${TMPDIR:-/tmp}/$SESSION_NAME.XXXXXXXX")
    chmod 700 "$SESSION_WORK"
    # No session bus: DBUS_SESSION_BUS_ADDRESS names a socket in the work
    # folder, where nothing listens. Without it, a D-Bus client of the
    # session (Qt's accessibility bridge on X11 and Wayland) whose machine
    # has dbus-launch (dbus-x11) autolaunches a session bus that outlives
    # the session; with it, the client finds no bus and goes without one. A
    # command that wants a bus starts its own and hands its address on.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$SESSION_WORK/no-session-bus"
    trap session_end EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}

session_end() {
    session_stop_servers
    if [[ -n $SESSION_WORK ]]; then
        rm -rf "$SESSION_WORK"
    fi
}

session_spawn() {
    local label=$1 log=$2
    shift 2
    "$@" >"$log" 2>&1 &
    SESSION_PID=$!
    session_pids+=("$SESSION_PID")
    session_labels+=("$label")
}

session_stop_servers() {
    local i pid
    for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${session_pids[i]}" 2>/dev/null || true
    done
    for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
        pid=${session_pids[i]}
        # Give each a moment to end on its own, then insist.
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    session_pids=()
    session_labels=()
}

# Succeeds while every server of the session runs.
session_servers_alive() {
    local pid
    for pid in "${session_pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || return 1
    done
}

session_wait_for() {
    local end=$((SECONDS + SESSION_DEADLINE))
    until "$@"; do
        session_servers_alive || return 1
        ((SECONDS < end)) || return 1
        sleep 0.05
    done
}

session_print_logs() {
    local log
    for log in "$SESSION_WORK"/*.log; do
        [[ -s $log ]] || continue
        echo "--- $(basename "$log")" >&2
        tail -n 20 "$log" >&2
    done
}

session_fail() {
    echo "$SESSION_NAME: $1" >&2
    session_print_logs
    exit 1
}

session_run() {
    local status=0 i
    "$@" || status=$?
    if ((status != 0)); then
        for i in "${!session_pids[@]}"; do
            kill -0 "${session_pids[i]}" 2>/dev/null ||
                echo "$SESSION_NAME: ${session_labels[i]} had ended when the command failed" >&2
        done
        session_print_logs
    fi
    exit "$status"
}
