#!/usr/bin/env bash
# The main job on one machine: a desktop (Xvfb with moving content), the recorder (recorder-sim on
# a loopback address), and orbexd registered and started through the platform's service manager
# in a fresh state folder. A user logs on to the console session; the service claims its channel,
# starts the capture helper (x11vnc) in that session and records for DEMO_SECONDS (default 20).
# Then everything started here is stopped, and what the recorder received is printed with the
# place of its files; each call is decoded as the recorder's player would, from its first key frame
# (a call that a split opens may begin with frames a player cannot decode alone; they are named),
# and the picture of its last frame is named. The script fails when a call cannot be decoded, once
# all of that is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default

seconds="${DEMO_SECONDS:-20}"
recorder_address="${DEMO_RECORDER_ADDRESS:-127.0.0.2}"
. scripts/desk-env.sh demo

step "State folder $ORBEX_PLATFORM_ROOT"
# The install root is the parent of the programs' folder; the service writes its log there.
mkdir -p "$install/bin" "$install/log" "$recorder"
cp "$bin/orbexd" "$bin/orbexh.exe" "$install/bin/"

step "Desktop (Xvfb, 1024x768, moving content)"
start_xvfb "$ORBEX_PLATFORM_ROOT/xvfb.log" -screen 0 1024x768x24
pids+=("$xvfb_pid")
display="$xvfb_display"
echo "on $display"
"$bin/screen-painter" --display "$display" &
pids+=($!)

step "Recorder on $recorder_address:2023 (its configuration: mode On, 10 frames a second)"
"$bin/recorder-sim" --address "$recorder_address" --folder "$recorder" --quiet \
    --config det=3,fps=10,bpp=16 >"$recorder/console.log" 2>&1 &
pids+=($!)
wait_for 10 "\"listening on\" from recorder-sim" grep -qs "listening on" "$recorder/records.log"
grep "listening on" "$recorder/records.log"

step "Settings, as the configuration wizard writes them"
key='HKLM\Software\Corvisan\orbexd'
reg() { "$orbexplat" reg add "$key" /v "$1" /t "$2" /d "$3" >/dev/null; echo "$1 = $4"; }
reg Host REG_SZ "$recorder_address" "$recorder_address"
reg id REG_SZ CLAIM "CLAIM (claim a new channel)"
reg ChannelName REG_SZ "Demo desk" "Demo desk"
reg Username REG_SZ demo demo
reg Password REG_SZ "$("$bin/kw_pwd_encode" "$(head -c 12 /dev/urandom | base64)")" "(stored form)"
reg DetectType REG_DWORD 3 "3 (On)"
reg MaxCallDuration REG_DWORD 300 300
reg InactivityTimeout REG_DWORD 90 90
reg BitsPerPixel REG_DWORD 16 16
reg FramesPerSecond REG_DWORD 10 10
reg SecondsPerKeyFrame REG_DWORD 5 5
reg RemoveWallpaper REG_DWORD 0 0
reg BandwidthLimit REG_DWORD 500 500
reg HelperPassword REG_SZ "$(head -c 6 /dev/urandom | base64)" "(random, for this run)"

step "Register and start the service"
"$orbexplat" sc create Orbexd binPath= "$install/bin/orbexd" start= auto
"$orbexplat" sc start Orbexd >/dev/null
"$orbexplat" sc query Orbexd | grep STATE

step "User DEMO\\ann logs on to the console session"
"$orbexplat" session logon 1 DEMO ann "DISPLAY=$display"
"$orbexplat" session list

step "Recording for $seconds s once the first call has started"
if ! wait_for 30 "call started at the recorder" grep -qs "CALL_START" "$recorder/records.log"; then
    echo "no call started; the service log:" >&2
    cat "$install/log/Orbexd.log" >&2
    exit 1
fi
sleep "$seconds"

step "Stop the service and the rest"
"$orbexplat" sc stop Orbexd --wait 15000 | grep STATE
cleanup
trap - EXIT

step "What the recorder received"
"$bin/recorder-sim" --report "$recorder"
step "Pictures of the calls (libvncclient decodes each from its first key frame; that frame, every 50th after it, the last)"
render_status=0
"$bin/call-render" --folder "$recorder" --out "$recorder/frames" --every 50 || render_status=$?
step "Files"
echo "recorder's record of every message: $recorder/records.log"
echo "frames of each call:                $recorder/call-<n>.bin (contents), call-<n>.idx (index)"
echo "pictures of the frames:             $recorder/frames/call-<n>-frame-<k>.png"
echo "service log:                        $install/log/Orbexd.log"
step "Service log (last lines)"
tail -n 12 "$install/log/Orbexd.log"
exit "$render_status"
