#!/usr/bin/env bash
# What recording costs the workstation, run by hand (after a build): Xvfb at 1920x1080 with busy
# moving content (screen-painter with a square of random pixels, PIPELINE_NOISE wide, default
# 512), orbexh as the helper with its x11vnc, orbexd under the platform's service manager recording
# at 10 frames a second, recorder-sim granting tokens freely. Over a window of PIPELINE_SECONDS
# (default 20) it prints the MB recorded, the CPU seconds of orbexd, the helper's own process, its
# x11vnc and the recorder, the helper's own CPU against its x11vnc's, orbexd's
# CPU per MB against a plain TCP relay's (TcpRelayBench), and then orbexd's share of one core with
# the recorder connected and recording switched off (detect type 4; the recorder still grants
# tokens every 100 ms and pings every 5 s) over PIPELINE_IDLE_SECONDS (default 10). Runs in a
# network namespace of its own (root). The floor of the last figure on this machine is what a bare
# loop woken as often by such records costs (IdleWakeBench). Last, orbexd's two figures as the
# system's clock-tick accounting gives them, for comparison with older runs.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${PIPELINE_IN_NAMESPACE:-}" != 1 ]]; then
    exec unshare -n env PIPELINE_IN_NAMESPACE=1 sh -c 'ip link set lo up && exec bench/pipeline.sh'
fi

seconds="${PIPELINE_SECONDS:-20}"
idle_seconds="${PIPELINE_IDLE_SECONDS:-10}"
address=127.0.0.2
. scripts/desk-env.sh pipeline

# CPU seconds a process has used so far: the time its threads ran, to the nanosecond, as the
# scheduler keeps it. The user and system times in /proc/PID/stat count whole clock ticks (10 ms),
# which over a window of seconds is as coarse as the idle figure itself.
cpu() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { print ns / 1e9 }'; }
# The same in clock ticks, as the system's own accounting (and top) shows it. A thread that ends
# within a window takes its time out of the sum above: the windows check that none did.
tasks() { ls "/proc/$1/task" | tr '\n' ' '; }
ticks() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"; }
blocks() { grep -c " data " "$recorder/records.log" || true; }

mkdir -p "$install/bin" "$install/log" "$recorder"
cp "$bin/orbexd" "$bin/orbexh.exe" "$install/bin/"
display=$((200 + $$ % 20000))
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -e "/tmp/.X11-unix/X$display" ]] && break; sleep 0.1; done
"$bin/screen-painter" --display ":$display" --noise "${PIPELINE_NOISE:-512}" &
pids+=($!)
"$bin/recorder-sim" --address "$address" --folder "$recorder" --quiet --control "$recorder/control" \
    --tokens 30000 --token-period-ms 100 --config det=3,fps=10,bpp=16,bwl=60000 \
    >"$recorder/console.log" 2>&1 &
recorder_pid=$!
pids+=($recorder_pid)
for _ in $(seq 100); do grep -qs "listening on" "$recorder/records.log" && break; sleep 0.1; done

key='HKLM\Software\Corvisan\orbexd'
reg() { "$orbexplat" reg add "$key" /v "$1" /t "$2" /d "$3" >/dev/null; }
reg Host REG_SZ "$address"
reg id REG_SZ CLAIM
reg ChannelName REG_SZ "Pipeline desk"
reg Username REG_SZ bench
reg Password REG_SZ "$("$bin/kw_pwd_encode" bench-password)"
reg DetectType REG_DWORD 3
reg MaxCallDuration REG_DWORD 3600
reg BitsPerPixel REG_DWORD 16
reg FramesPerSecond REG_DWORD 10
reg SecondsPerKeyFrame REG_DWORD 5
reg BandwidthLimit REG_DWORD 60000
reg HelperPassword REG_SZ "$(head -c 6 /dev/urandom | base64)"
"$orbexplat" sc create Orbexd binPath= "$install/bin/orbexd" start= auto >/dev/null
"$orbexplat" sc start Orbexd >/dev/null
"$orbexplat" session logon 1 BENCH ann "DISPLAY=:$display" >/dev/null
for _ in $(seq 600); do grep -qs "CALL_START" "$recorder/records.log" && break; sleep 0.1; done
sleep 3
orbexd=$("$orbexplat" sc queryex Orbexd | awk '/PID/ { print $3 }')
helper=$(ps -o pid= --ppid "$orbexd" | head -n 1 | tr -d ' ')
x11vnc=$(ps -o pid= --ppid "$helper" | head -n 1 | tr -d ' ')

k0=$(tasks "$orbexd"); t0=$(ticks "$orbexd")
b0=$(blocks); s0=$(cpu "$orbexd"); h0=$(cpu "$helper"); x0=$(cpu "$x11vnc"); r0=$(cpu "$recorder_pid")
sleep "$seconds"
b1=$(blocks); s1=$(cpu "$orbexd"); h1=$(cpu "$helper"); x1=$(cpu "$x11vnc"); r1=$(cpu "$recorder_pid")
t1=$(ticks "$orbexd"); k1=$(tasks "$orbexd")

# Recording off: the recorder stays connected, nothing is recorded.
echo "config det=4,fps=10,bpp=16,bwl=60000" >>"$recorder/control"
sleep 5
j0=$(ticks "$orbexd"); l0=$(tasks "$orbexd"); i0=$(cpu "$orbexd")
sleep "$idle_seconds"
i1=$(cpu "$orbexd"); j1=$(ticks "$orbexd"); l1=$(tasks "$orbexd")
load=$(cut -d ' ' -f 1-3 /proc/loadavg)
cleanup
trap - EXIT
rm -rf "$ORBEX_PLATFORM_ROOT"

relay=$("$bin/TcpRelayBench" | awk '{ print $NF }')
floor=$("$bin/IdleWakeBench" | awk '{ print $NF }')
awk -v b="$((b1 - b0))" -v s0="$s0" -v s1="$s1" -v h0="$h0" -v h1="$h1" -v r0="$r0" -v r1="$r1" \
    -v x0="$x0" -v x1="$x1" -v t0="$t0" -v t1="$t1" -v j0="$j0" -v j1="$j1" \
    -v same="$([[ "$k0" == "$k1" && "$l0" == "$l1" ]] && echo 1 || echo 0)" \
    -v i0="$i0" -v i1="$i1" -v idle_window="$idle_seconds" -v floor="$floor" \
    -v relay="$relay" -v window="$seconds" \
    -v load="$load" 'BEGIN {
    s = s1 - s0; h = h1 - h0; x = x1 - x0; r = r1 - r0; idle = i1 - i0
    mb = b * 1102 / 1e6
    printf "window %d s, load average %s\n", window, load
    printf "recorded %.1f MB (%d data blocks)\n", mb, b
    printf "CPU seconds: orbexd %.3f, helper %.2f, its x11vnc %.2f, recorder %.2f\n", s, h, x, r
    printf "helper CPU / x11vnc CPU %.3f (goal <= 0.1)\n", h / x
    printf "orbexd CPU per MB %.2f ms; plain relay %.3f ms per MB; ratio %.2f (goal <= 1.5)\n",
           1000 * s / mb, relay, (1000 * s / mb) / relay
    printf "orbexd CPU / helper and x11vnc CPU %.3f (goal <= 0.05)\n", s / (h + x)
    printf "connected, nothing recorded: orbexd %.3f %% of one core over %d s (goal < 0.2)\n",
           100 * idle / idle_window, idle_window
    printf "  floor: a bare poll loop woken ten times a second by a record %.3f %%\n", floor
    printf "orbexd in clock ticks: %.2f ms per MB, idle %.3f %% (one tick is %.3f %% of the idle window)\n",
           1000 * (t1 - t0) / mb, 100 * (j1 - j0) / idle_window, 1 / idle_window
    if (!same) print "orbexd started or ended a thread in a window: its CPU seconds miss that thread"
}'
