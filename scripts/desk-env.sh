# Sourced by the scripts that set up a recording desk by hand (the main job, the wizard's run, the
# pipeline benchmark), from the top of the checkout after a build: a fresh state folder of the
# platform named after the script ($1), the program paths, and on exit the service stopped and
# every process the script put in `pids` ended.
. scripts/wait.sh
bin="$(pwd)/build/bin"
orbexplat="$bin/orbexplat"
ORBEX_PLATFORM_ROOT="$(mktemp -d -t "orbex-$1-XXXXXX")"
export ORBEX_PLATFORM_ROOT
install="$ORBEX_PLATFORM_ROOT/install"
recorder="$ORBEX_PLATFORM_ROOT/recorder"

pids=()
cleanup() {
    "$orbexplat" sc stop Orbexd --wait 15000 >/dev/null 2>&1 || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
