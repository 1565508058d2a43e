#!/usr/bin/env bash
# Starting and stopping vidmux-sim from the scripts, and the one place that
# reads its ready line,
#
#   vidmux-sim: ready tango://HOST:PORT/CONTEXT/SERVER (N cameras, M servers)
#
# which the simulator prints on standard output, alone there, once it serves.
#
# Sourced (bash):
#   start_simulator WORKDIR COMMAND [ARGS...]
#       runs COMMAND ARGS in the background (usually the simulator, possibly
#       behind a wrapper such as `timeout`) with its standard error in
#       WORKDIR/sim.log (SIM_LOG), waits up to SIM_READY_SECONDS (default 30)
#       for the ready line and sets SIM_PID, SIM_ENDPOINT (HOST:PORT),
#       SIM_PORT and SIM_READY_LINE (the line itself).
#       When no ready line comes, it prints the log to standard error, stops
#       what it started and returns 1.
#   stop_simulator [SECONDS]
#       SIGTERM to SIM_PID, up to SECONDS (default 10) for it to end, then
#       SIGKILL; returns 1 when it had to be killed. Harmless without one.
#   sim_read_ready [SECONDS]
#       reads the simulator's standard output from standard input until the
#       ready line and sets SIM_READY_LINE, SIM_ENDPOINT and SIM_PORT; fails
#       at the end of the input or after SECONDS (default 30).
#
# Run as a command, for programs that start the simulator themselves:
#   simulator.sh --endpoint [SECONDS] <SIMULATOR'S-STDOUT
#       prints HOST:PORT from the ready line; exit status 1 without one.

sim_read_ready() {
    local now=${EPOCHREALTIME/[.,]/} line left
    local deadline=$((now + ${1:-30} * 1000000))
    # bash reads a pipe byte by byte: nothing after the ready line is consumed.
    while now=${EPOCHREALTIME/[.,]/} && left=$((deadline - now)) && ((left > 0)) &&
        IFS= read -r -t "$((left / 1000000)).$(printf %06d $((left % 1000000)))" line; do
        if [[ $line =~ ^vidmux-sim:\ ready\ tango://([A-Za-z0-9.-]+):([0-9]+)/ ]]; then
            # shellcheck disable=SC2034 # results for the caller
            SIM_READY_LINE=$line
            SIM_ENDPOINT="${BASH_REMATCH[1]}:${BASH_REMATCH[2]}"
            SIM_PORT=${BASH_REMATCH[2]}
            return 0
        fi
    done
    return 1
}

start_simulator() {
    if (($# < 2)); then
        echo "usage: start_simulator WORKDIR COMMAND [ARGS...]" >&2
        return 2
    fi
    local work=$1 limit=${SIM_READY_SECONDS:-30} status=0
    shift
    local fifo="$work/sim.ready"
    # shellcheck disable=SC2034 # results for the caller
    SIM_PID='' SIM_READY_LINE='' SIM_ENDPOINT='' SIM_PORT='' SIM_LOG="$work/sim.log"
    rm -f "$fifo"
    mkfifo "$fifo" || return 1
    # The fifo is opened first: whatever happens next, the reader below sees
    # its writer arrive and, when the command ends, the end of the input.
    "$@" >"$fifo" 2>"$SIM_LOG" &
    SIM_PID=$!
    if sim_read_ready "$limit" <"$fifo"; then
        rm -f "$fifo"
        return 0
    fi
    rm -f "$fifo"
    if kill -0 "$SIM_PID" 2>/dev/null; then
        echo "${0##*/}: $1 printed no ready line within $limit s; its log:" >&2
        stop_simulator 5 || true
    else
        wait "$SIM_PID" 2>/dev/null || status=$?
        SIM_PID=''
        echo "${0##*/}: $1 ended with status $status before it was ready; its log:" >&2
    fi
    cat "$SIM_LOG" >&2
    return 1
}

stop_simulator() {
    local limit=${1:-10} pid=${SIM_PID:-} deadline
    SIM_PID=''
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    deadline=$((SECONDS + limit))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    wait "$pid" 2>/dev/null || true
    return 0
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    if [[ "${1:-}" != "--endpoint" || $# -gt 2 ]]; then
        echo "usage: $(basename "$0") --endpoint [SECONDS] <SIMULATOR-OUTPUT" >&2
        exit 2
    fi
    sim_read_ready "${2:-30}" || exit 1
    echo "$SIM_ENDPOINT"
fi
