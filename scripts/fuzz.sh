#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for 60 seconds, all at once (each target on its own loopback address); prints each one's
# output in turn and fails when one of them finds something. A target starts from the inputs in
# fuzz/seeds/<target>/ and uses the dictionary fuzz/<target>.dict where they exist.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
cmake --preset fuzz
cmake --build --preset fuzz
corpus_root="build-fuzz/corpus"
names=()
pids=()
for src in fuzz/*.cpp; do
    name="$(basename "${src%.cpp}")"
    mkdir -p "$corpus_root/$name"
    options=()
    [[ ! -f "fuzz/$name.dict" ]] || options+=("-dict=fuzz/$name.dict")
    seeds=()
    [[ ! -d "fuzz/seeds/$name" ]] || seeds+=("fuzz/seeds/$name")
    "build-fuzz/bin/$name" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" \
        "$corpus_root/$name" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1 &
    names+=("$name")
    pids+=($!)
done
status=0
for i in "${!names[@]}"; do
    result=ok
    wait "${pids[$i]}" || { result=FAILED; status=1; }
    echo "== ${names[$i]} ($seconds s): $result"
    cat "build-fuzz/${names[$i]}.log"
done
exit "$status"
