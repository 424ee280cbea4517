#!/usr/bin/env bash
# The main job, as far as it stands: installs what is missing, configures and builds, then
# registers orbexd with the platform layer's Service Control Manager in a fresh state folder,
# starts it, shows its status and log, and stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default

build="$(pwd)/build"
orbexplat="$build/bin/orbexplat"
ORBEX_PLATFORM_ROOT="$(mktemp -d -t orbex-demo-XXXXXX)"
export ORBEX_PLATFORM_ROOT

cleanup() {
    "$orbexplat" sc stop Orbexd --wait 10000 >/dev/null 2>&1 || true
    rm -rf "$ORBEX_PLATFORM_ROOT"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

step "Platform state folder: $ORBEX_PLATFORM_ROOT"
step "Register the service"
"$orbexplat" sc create Orbexd binPath= "$build/bin/orbexd" start= auto

step "Call limits, as the configuration wizard writes them"
"$orbexplat" reg add 'HKLM\Software\Corvisan\orbexd' /v InactivityTimeout /t REG_DWORD /d 90
"$orbexplat" reg add 'HKLM\Software\Corvisan\orbexd' /v MaxCallDuration /t REG_DWORD /d 300

# The install root is the parent of the program's folder; installing creates its "log" folder.
rm -rf "$build/log"
mkdir -p "$build/log"

step "Start it"
"$orbexplat" sc start Orbexd
sleep 2
step "Its status"
"$orbexplat" sc query Orbexd
step "Its log ($build/log/Orbexd.log)"
cat "$build/log/Orbexd.log"

step "Stop it"
"$orbexplat" sc stop Orbexd --wait 10000
step "Its status"
"$orbexplat" sc query Orbexd
step "The log after the stop"
tail -n 3 "$build/log/Orbexd.log"
