#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test; arguments go
# to ctest (CI gives the number of cases at a time: -j N).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default
ctest --preset default "$@"
