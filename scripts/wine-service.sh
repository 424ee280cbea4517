#!/usr/bin/env bash
# The Windows build as a service under wine: in a network namespace of its own and a fresh wine
# prefix under build-mingw, orbexd.exe is registered and started with wine's sc, claims a channel
# from recorder-sim (Linux build), records a desktop (Xvfb served by x11vnc, reached through the
# rig's orbexh.exe relay) and is stopped with net stop. Fails unless the claim was granted and its
# id stored, the service found its helper listening and refused no helper connection, the call
# went on recording after the helper was killed mid-call and started again, the recorder found
# frames and no block error, and the service stopped.
# Needs both builds: cmake --build --preset default, cmake --build --preset mingw.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/wine-env.sh
. scripts/wait.sh

linux_bin="$(pwd)/build/bin"
windows_bin="$(pwd)/build-mingw/bin"
work="$(pwd)/build-mingw/wine-service"
rm -rf "$work"
mkdir -p "$work/recorder"
install="$work/prefix/drive_c/orbex"
recorder="$work/recorder"
recorder_address=127.0.0.2
key='HKEY_LOCAL_MACHINE\Software\Corvisan\orbexd'

# The rig's processes by name, ended in this order: x11vnc before the display it serves.
declare -A pid=()
stopping_order=(x11vnc painter recorder winlogon xvfb)
# Whether process $1 runs (an ended child stays a zombie until it is waited for).
running() {
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    [[ ${stat##*) } != Z* ]]
}
ended() { ! running "$1"; }
# SIGTERM, up to 5 s to end, then SIGKILL: x11vnc can ignore SIGTERM once its display is gone.
stop_process() {
    kill "$1" 2>/dev/null || return 0
    wait_for 5 "end of process $1" ended "$1" || kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    for name in "${stopping_order[@]}"; do
        [[ -n "${pid[$name]:-}" ]] && stop_process "${pid[$name]}"
        unset "pid[$name]"
    done
    wine_stop
}
trap cleanup EXIT

step_start=$SECONDS
step() {
    printf '== %s (%d s)\n' "$*" $((SECONDS - step_start))
}
fail() {
    echo "wine-service: $*" >&2
    if [[ -f "$install/log/Orbexd.log" ]]; then
        echo "-- service log" >&2
        tail -n 40 "$install/log/Orbexd.log" >&2
    fi
    echo "-- recorder" >&2
    tail -n 20 "$recorder/records.log" >&2 || true
    exit 1
}
step "Wine prefix $work/prefix"
wine_start "$work/prefix"
mkdir -p "$install/bin" "$install/log" "$install/rig"
cp "$windows_bin/orbexd.exe" "$windows_bin/rig/orbexh.exe" "$install/bin/"
cp "$windows_bin/rig/winlogon.exe" "$windows_bin/rig/tcp-owner.exe" "$install/rig/"

step "Desktop, capture server and recorder"
start_xvfb "$work/xvfb.log" -screen 0 800x600x24 || fail "Xvfb did not start"
pid[xvfb]=$xvfb_pid
display="$xvfb_display"
"$linux_bin/screen-painter" --display "$display" &
pid[painter]=$!
helper_password="$(head -c 6 /dev/urandom | base64)"
umask 077
printf '%s\n' "$helper_password" >"$work/x11vnc.passwd"
x11vnc -display "$display" -rfbport 5996 -listen 127.0.0.1 -noipv6 \
    -passwdfile "rm:$work/x11vnc.passwd" -forever -shared -noshm -quiet >"$work/x11vnc.log" 2>&1 &
pid[x11vnc]=$!
"$linux_bin/recorder-sim" --address "$recorder_address" --folder "$recorder" --quiet \
    --config det=3,fps=10,bpp=16 >"$recorder/console.log" 2>&1 &
pid[recorder]=$!
wait_for 10 "\"listening on\" from recorder-sim" grep -qs "listening on" "$recorder/records.log" || fail "recorder-sim did not start"

step "Settings: one regedit import"
password="$("$linux_bin/kw_pwd_encode" "$(head -c 12 /dev/urandom | base64)")"
cat >"$work/settings.reg" <<EOF
REGEDIT4

[$key]
"Host"="$recorder_address"
"id"="CLAIM"
"ChannelName"="Wine desk"
"Username"="wine"
"Password"="$password"
"HelperPassword"="$helper_password"
"DetectType"=dword:00000003
"MaxCallDuration"=dword:0000012c
"InactivityTimeout"=dword:0000005a
"BitsPerPixel"=dword:00000010
"FramesPerSecond"=dword:0000000a
"SecondsPerKeyFrame"=dword:00000005
"RemoveWallpaper"=dword:00000000
"BandwidthLimit"=dword:000001f4
EOF
wine regedit /S "$(winepath -w "$work/settings.reg")"
wine reg query "$key" /v Host | grep -q "$recorder_address" || fail "settings not imported"

step "Logon process stand-in, then sc create and sc start"
wine 'C:\orbex\rig\winlogon.exe' &
pid[winlogon]=$!
wine sc create Orbexd binPath= 'C:\orbex\bin\orbexd.exe' start= demand
wine sc query Orbexd >/dev/null || fail "sc create left no service"
wine sc start Orbexd | tr -d '\r' >"$work/sc-start.txt" || true
grep -E 'STATE|EXIT_CODE' "$work/sc-start.txt" || fail "sc start failed: $(cat "$work/sc-start.txt")"

step "Claim"
wait_for 30 "claim granted" grep -qs "claim granted" "$recorder/records.log" || fail "no claim granted"
grep "claim granted" "$recorder/records.log"
stored_id() { wine reg query "$key" /v id | tr -d '\r' | awk '$1 == "id" { print $3 }'; }
id_stored() { [[ "$(stored_id)" != CLAIM && -n "$(stored_id)" ]]; }
wait_for 30 "granted id stored" id_stored || fail "the granted id was not stored"
echo "stored id: $(stored_id)"

step "Owner of a listening socket in wine's TCP table (diagnostic)"
wine 'C:\orbex\rig\tcp-owner.exe' | tr -d '\r' || true

service_log="$install/log/Orbexd.log"
listening() { grep -c "VNC process is listening" "$service_log" 2>/dev/null || true; }
call_frames() { grep -c "^frame " "$recorder/call-1.idx" 2>/dev/null || true; }
frames_beyond() { [[ $(call_frames) -ge $1 ]]; }
listening_beyond() { [[ $(listening) -ge $1 ]]; }

step "Recording"
wait_for 30 "helper listening" listening_beyond 1 || fail "the service did not find its helper listening"
wait_for 30 "call start" grep -qs "CALL_START" "$recorder/records.log" || fail "no call started"
wait_for 30 "20 frames" frames_beyond 20 || fail "the call's frames stopped at $(call_frames)"
echo "frames of call 1: $(call_frames)"

step "Helper killed mid-call"
helper_pid="$(sed -n 's/.*orbexh\.exe process created, PID \([0-9]*\).*/\1/p' "$service_log" |
    tail -n 1)"
[[ -n $helper_pid ]] || fail "the service logged no helper process id"
started=$(listening)
wine taskkill /F /PID "$helper_pid" | tr -d '\r'
wait_for 60 "new helper listening" listening_beyond $((started + 1)) || fail "the service did not start a new helper"
at_restart=$(call_frames)
wait_for 30 "20 more frames" frames_beyond $((at_restart + 20)) ||
    fail "the call's frames stopped at $(call_frames) after the helper started again"
echo "frames of call 1: $at_restart when the new helper listened, $(call_frames) now"
[[ ! -e "$recorder/call-2.idx" ]] || fail "the helper's restart began a second call"

step "net stop"
wine net stop Orbexd | tr -d '\r' | tee "$work/net-stop.txt"
grep -q "stopped successfully" "$work/net-stop.txt" || fail "the service did not report STOPPED"
wine sc query Orbexd | tr -d '\r' | grep -E 'STATE +: 1 +STOPPED' || fail "the service is not STOPPED"
if grep -q "orbexh connection refused" "$service_log"; then
    grep "orbexh connection refused" "$service_log" >&2
    fail "the service refused its helper's connection"
fi
cleanup
trap - EXIT

step "What the recorder received"
report="$("$linux_bin/recorder-sim" --report "$recorder")"
echo "$report"
awk '$1 == "calls" && $2 >= 1 { c = 1 } $1 == "frames" && $2 >= 1 { f = 1 }
     $1 == "block" && $2 == "errors" && $3 == 0 { b = 1 }
     END { exit !(b && c && f) }' \
    <<<"$report" || fail "the recording is incomplete or has block errors"
step "Done"
