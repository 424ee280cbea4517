#!/usr/bin/env bash
# What orbexd costs the workstation while it waits, run by hand (after a build): for each state in
# WAITING_STATES (default all three below) a fresh desk is set up, and once the state has settled,
# orbexd's CPU (time on a core of all its threads: /proc/PID/task/*/schedstat, and the coarser
# user and system ticks of /proc/PID/stat) and the context switches of its threads
# (/proc/PID/task/*/status) are taken over WAITING_SECONDS (default 60).
#   connected-idle  recorder-sim connected, nobody logged on: no helper, nothing recorded
#   closed-port     the recorder's address has nothing listening on port 2023
#   helper-gone     recording a desktop (Xvfb, screen-painter, the real helper); then the helper is
#                   killed and every restart of it ends at once
# WAITING_BIN names the folder of the programs (default build/bin), so two builds can be compared.
# WAITING_TRACE, when set, is a tracer command run for the measured time and ended by SIGINT, in
# which %t stands for orbexd's thread ids, comma-separated: `strace -c -o FILE -p %t` (orbexd's
# threads only, not the helpers it starts), `perf record -g -o FILE -t %t`. The CPU figure then
# includes the tracing. The helper starts made in the measured time are counted in any case.
# Runs in a network namespace of its own (root), as the helper's port is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${WAITING_IN_NAMESPACE:-}" != 1 ]]; then
    exec unshare -n env WAITING_IN_NAMESPACE=1 sh -c 'ip link set lo up && exec bench/waiting.sh'
fi

# Each state on a desk of its own: one run of this script per state.
if [[ -z "${WAITING_STATE:-}" ]]; then
    for state in ${WAITING_STATES:-connected-idle closed-port helper-gone}; do
        WAITING_STATE="$state" bench/waiting.sh
    done
    exit 0
fi

seconds="${WAITING_SECONDS:-60}"
state="$WAITING_STATE"
address=127.0.0.2
. scripts/desk-env.sh waiting
bin="$(realpath "${WAITING_BIN:-$bin}")"
hz="$(getconf CLK_TCK)"

cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# Time on a core of all its threads in nanoseconds (the scheduler's count, finer than the ticks).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ t += $1 } END { printf "%d", t }'; }
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^voluntary_ctxt_switches/ { v += $2 } /^nonvoluntary_ctxt_switches/ { n += $2 }
             END { print v, n }'
}

# Settings as the wizard writes them, for a recorder at $address.
configure() {
    local key='HKLM\Software\Corvisan\orbexd'
    reg() { "$orbexplat" reg add "$key" /v "$1" /t "$2" /d "$3" >/dev/null; }
    reg Host REG_SZ "$address"
    reg id REG_SZ CLAIM
    reg ChannelName REG_SZ "Waiting desk"
    reg Username REG_SZ bench
    reg Password REG_SZ "$("$bin/kw_pwd_encode" bench-password)"
    reg DetectType REG_DWORD 3
    reg MaxCallDuration REG_DWORD 3600
    reg BitsPerPixel REG_DWORD 16
    reg FramesPerSecond REG_DWORD 10
    reg SecondsPerKeyFrame REG_DWORD 5
    reg BandwidthLimit REG_DWORD 500
    reg HelperPassword REG_SZ "$(head -c 6 /dev/urandom | base64)"
}

start_recorder() {
    "$bin/recorder-sim" --address "$address" --folder "$recorder" --quiet \
        --config det=3,fps=10,bpp=16 >"$recorder/console.log" 2>&1 &
    pids+=($!)
    wait_for 10 "\"listening on\" from recorder-sim" grep -qs "listening on" "$recorder/records.log"
}

start_service() {
    "$orbexplat" sc create Orbexd binPath= "$install/bin/orbexd" start= auto >/dev/null
    "$orbexplat" sc start Orbexd >/dev/null
    orbexd=$("$orbexplat" sc queryex Orbexd | awk '/PID/ { print $3 }')
}

log_shows() { grep -qs -- "$1" "$install/log/Orbexd.log"; }

# The helper's processes started for this desk (the service's child and its x11vnc).
helpers() {
    local pid
    for pid in $(ps -o pid= --ppid "$orbexd"); do
        echo "$pid"
        ps -o pid= --ppid "$pid"
    done
}

# Each start of the helper that ends at once (helper-gone) leaves a line here.
starts="$ORBEX_PLATFORM_ROOT/helper-starts"
helper_starts() { if [[ -f "$starts" ]]; then wc -l <"$starts"; else echo 0; fi; }

measure() {
    local state=$1 t0 t1 n0 n1 s0 s1 h0 h1 tracer=""
    if [[ -n "${WAITING_TRACE:-}" ]]; then
        local threads
        threads=$(ls "/proc/$orbexd/task" | paste -sd,)
        ${WAITING_TRACE//%t/$threads} &
        tracer=$!
    fi
    h0=$(helper_starts)
    t0=$(cpu_ticks "$orbexd")
    n0=$(cpu_ns "$orbexd")
    s0=$(switches "$orbexd")
    sleep "$seconds"
    t1=$(cpu_ticks "$orbexd")
    n1=$(cpu_ns "$orbexd")
    s1=$(switches "$orbexd")
    h1=$(helper_starts)
    if [[ -n "$tracer" ]]; then
        kill -INT "$tracer"
        wait "$tracer" || true
    fi
    awk -v state="$state" -v t="$((t1 - t0))" -v hz="$hz" -v w="$seconds" -v s0="$s0" -v s1="$s1" \
        -v ns="$((n1 - n0))" \
        -v threads="$(ls "/proc/$orbexd/task" | wc -l)" -v starts="$((h1 - h0))" \
        -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
        split(s0, a, " "); split(s1, b, " ")
        printf "%-15s %6.3f %% of one core (%.3f %% by ticks)  %7.1f voluntary + %5.1f involuntary switches/s  (%d threads)  %d helper starts  load %s\n",
               state, 100 * ns / 1e9 / w, 100 * t / hz / w, (b[1] - a[1]) / w, (b[2] - a[2]) / w,
               threads, starts, load
    }'
}

mkdir -p "$install/bin" "$install/log" "$recorder"
cp "$bin/orbexd" "$bin/orbexh.exe" "$install/bin/"
configure
case "$state" in
    connected-idle)
        start_recorder
        start_service
        wait_for 60 "login at the recorder" grep -qs "LOGIN_REQ" "$recorder/records.log"
        ;;
    closed-port)
        start_service
        wait_for 60 "a connect attempt" log_shows "Connecting to recorder"
        ;;
    helper-gone)
        start_xvfb "$ORBEX_PLATFORM_ROOT/xvfb.log" -screen 0 1024x768x24
        pids+=("$xvfb_pid")
        "$bin/screen-painter" --display "$xvfb_display" &
        pids+=($!)
        start_recorder
        start_service
        "$orbexplat" session logon 1 BENCH ann "DISPLAY=$xvfb_display" >/dev/null
        wait_for 90 "call started at the recorder" grep -qs "CALL_START" "$recorder/records.log"
        # Every later start of the helper ends at once.
        rm "$install/bin/orbexh.exe"
        printf '#!/bin/sh\necho >>"%s"\nexit 3\n' "$starts" >"$install/bin/orbexh.exe"
        chmod 0755 "$install/bin/orbexh.exe"
        for pid in $(helpers); do kill -9 "$pid" 2>/dev/null || true; done
        wait_for 60 "a failed restart" log_shows "ended before it listened"
        ;;
    *)
        echo "${0##*/}: unknown state $state" >&2
        exit 2
        ;;
esac
# The connect back-off grows to its longest, the helper's restarts take their pace.
sleep 20
measure "$state"
cleanup
trap - EXIT
rm -rf "$ORBEX_PLATFORM_ROOT"
