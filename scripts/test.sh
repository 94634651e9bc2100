#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Release build,
# the AddressSanitizer/UndefinedBehaviorSanitizer build, and a short run of
# each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

scripts/build.sh build
(cd build && ctest --output-on-failure -j2)

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQ2_SANITIZE=ON -DQ2_GUI=OFF
(cd build-asan && ctest --output-on-failure -j2)

CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ2_FUZZ=ON -DQ2_GUI=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for fuzzer in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$fuzzer")
  echo "fuzz smoke: $name"
  mkdir -p "$work/$name"
  # New inputs go to the scratch corpus; the seeds and kept regressions are only read.
  "$fuzzer" -max_total_time=15 "$work/$name" fuzz/corpus/"$name" > "$work/$name.log" 2>&1 ||
    { tail -n 30 "$work/$name.log"; exit 1; }
done
echo "all tests passed"
