#!/usr/bin/env bash
# The Windows build as a service under wine: in a network namespace of its own and a fresh wine
# prefix under build-mingw, orbexd.exe is registered and started with wine's sc, claims a channel
# from recorder-sim (Linux build), records a desktop (Xvfb served by x11vnc, reached through the
# rig's orbexh.exe relay) and is stopped with net stop. Fails unless the claim was granted and its
# id stored, a call with frames arrived, the recorder found no block error and the service stopped.
# The service records only from a helper whose sockets the TCP table shows as the helper's own;
# where wine's table names no owner (wine 8 gives process 0 for every row, as the rig's
# tcp-owner.exe finds), the recording part is skipped by name and the service's refusal of the
# helper is checked in its place.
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

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wine_stop
    wait 2>/dev/null || true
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
pids+=("$xvfb_pid")
display="$xvfb_display"
"$linux_bin/screen-painter" --display "$display" &
pids+=($!)
helper_password="$(head -c 6 /dev/urandom | base64)"
umask 077
printf '%s\n' "$helper_password" >"$work/x11vnc.passwd"
x11vnc -display "$display" -rfbport 5996 -listen 127.0.0.1 -noipv6 \
    -passwdfile "rm:$work/x11vnc.passwd" -forever -shared -noshm -quiet >"$work/x11vnc.log" 2>&1 &
pids+=($!)
"$linux_bin/recorder-sim" --address "$recorder_address" --folder "$recorder" --quiet \
    --config det=3,fps=10,bpp=16 >"$recorder/console.log" 2>&1 &
pids+=($!)
wait_for 10 "\"listening on\" from recorder-sim" grep -qs "listening on" "$recorder/records.log" ||
    fail "recorder-sim did not start"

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
pids+=($!)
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

step "Owner of a listening socket in wine's TCP table"
owner_status=0
wine 'C:\orbex\rig\tcp-owner.exe' | tr -d '\r' || owner_status=$?
case $owner_status in
0) recording=1 ;;
2) recording=0 ;;
*) fail "tcp-owner.exe could not read the TCP table (exit $owner_status)" ;;
esac

if ((recording)); then
    step "Recording"
    wait_for 30 "call start" grep -qs "CALL_START" "$recorder/records.log" || fail "no call started"
    data_blocks() { grep -c " data " "$recorder/records.log" || true; }
    enough_data() { [[ $(data_blocks) -ge 200 ]]; }
    wait_for 30 "200 data blocks" enough_data || fail "the call's data stopped at $(data_blocks) blocks"
else
    step "Recording skipped: wine reports no owner pid for TCP rows, so the helper cannot be" \
        "shown to hold its port"
    wait_for 30 "helper refusal" grep -qs "did not listen within" "$install/log/Orbexd.log" ||
        fail "the service did not refuse a helper that the TCP table does not show listening"
    grep -m1 "did not listen within" "$install/log/Orbexd.log"
fi

step "net stop"
wine net stop Orbexd | tr -d '\r' | tee "$work/net-stop.txt"
grep -q "stopped successfully" "$work/net-stop.txt" || fail "the service did not report STOPPED"
wine sc query Orbexd | tr -d '\r' | grep -E 'STATE +: 1 +STOPPED' || fail "the service is not STOPPED"
cleanup
trap - EXIT

step "What the recorder received"
report="$("$linux_bin/recorder-sim" --report "$recorder")"
echo "$report"
awk -v recording="$recording" \
    '$1 == "calls" && $2 >= 1 { c = 1 } $1 == "frames" && $2 >= 1 { f = 1 }
     $1 == "block" && $2 == "errors" && $3 == 0 { b = 1 }
     END { exit !(b && (!recording || (c && f))) }' \
    <<<"$report" || fail "the recording is incomplete or has block errors"
step "Done"
