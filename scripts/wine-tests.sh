#!/usr/bin/env bash
# The unit tests of the Windows build (cmake --build --preset mingw) under wine, in a network
# namespace and a fresh wine prefix of their own; ctest runs them through the cross-compiling
# emulator. Tests that wine cannot serve as Windows would are skipped under wine only; they are
# listed by name with the difference at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/wine-env.sh

trap wine_stop EXIT
wine_start "$(pwd)/build-mingw/wine-tests"
status=0
# A program wine fails to start fails at once and prints nothing: such a case gets one more run.
# A case that runs and fails, fails both times.
ctest --preset mingw --repeat until-pass:2 "$@" || status=$?
echo "== Skipped under wine"
grep -h "Skipped under wine" build-mingw/Testing/Temporary/LastTest.log | sort -u || echo "(none)"
exit $status
