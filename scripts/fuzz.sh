#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for 60 seconds; fails when one of them finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
cmake --preset fuzz
cmake --build --preset fuzz
corpus_root="build-fuzz/corpus"
status=0
for src in fuzz/*.cpp; do
    name="$(basename "${src%.cpp}")"
    mkdir -p "$corpus_root/$name"
    echo "== $name ($seconds s)"
    if ! "build-fuzz/bin/$name" -max_total_time="$seconds" -print_final_stats=1 \
        "$corpus_root/$name"; then
        status=1
    fi
done
exit "$status"
