#!/usr/bin/env bash
# The configuration wizard against the main job's recorder: recorder-sim on 127.0.0.2 (as
# scripts/demo.sh runs it; WIZARD_RECORDER_ADDRESS sets another), orbexd installed and registered
# with the platform's service manager in a fresh state folder, then ph_config on this desktop
# ($DISPLAY). In the wizard, claim a new channel with the recorder's address as Recorder IP.
# When the wizard ends, its exit code, the service's registry values and what the recorder was
# asked are printed, and everything started here is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default --target ph_config orbexd orbexplat recorder-sim

recorder_address="${WIZARD_RECORDER_ADDRESS:-127.0.0.2}"
. scripts/desk-env.sh wizard

step "State folder $ORBEX_PLATFORM_ROOT"
# The install root is the parent of the programs' folder: the service's log lies in its "log",
# an older configuration the wizard would import in its "etc".
mkdir -p "$install/bin" "$install/log" "$recorder"
cp "$bin/orbexd" "$bin/ph_config" "$install/bin/"

step "Recorder on $recorder_address:2023"
"$bin/recorder-sim" --address "$recorder_address" --folder "$recorder" --quiet \
    --config det=3,fps=10 >"$recorder/console.log" 2>&1 &
pids+=($!)
wait_for 10 "\"listening on\" from recorder-sim" grep -qs "listening on" "$recorder/records.log"
grep "listening on" "$recorder/records.log"

step "Service Orbexd registered, not started (the wizard starts it)"
"$orbexplat" sc create Orbexd binPath= "$install/bin/orbexd" start= demand

step "ph_config (Recorder IP: $recorder_address)"
status=0
"$install/bin/ph_config" || status=$?
echo "ph_config ended with exit code $status (0: done, 1: closed after a failed setup," \
    "3: no dialog could be made)"

step "The service's registry values"
"$orbexplat" reg query 'HKLM\Software\Corvisan\orbexd' || true
step "What the recorder was asked"
grep -E "LOGIN_REQ|CLAIM_REQ|RECLAIM_REQ" "$recorder/records.log" || echo "(nothing)"
echo "recorder's record: $recorder/records.log; service log: $install/log/Orbexd.log"
