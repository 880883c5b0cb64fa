#!/usr/bin/env bash
# Builds every fuzz target with clang and the sanitizers in build-fuzz and
# runs each one for the given time.
#   fuzz/run.sh [seconds-per-target]      (default 60)
# Prints executions and findings per target; exits non-zero on a finding.
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds-per-target]" >&2
  exit 2
fi
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
build="$root/build-fuzz"

# The libraries get coverage and sanitizers without libFuzzer's main(); the
# fuzz targets add -fsanitize=fuzzer themselves (fuzz/fuzz.cmake).
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DTAVO_FUZZ=ON -DTAVO_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$build" -j2 --target fuzz_targets
cmake --build "$build" --target fuzz
