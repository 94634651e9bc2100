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
for fuzzer in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$fuzzer")
  echo "fuzz smoke: $name"
  "$fuzzer" -max_total_time=20 -print_final_stats=0 fuzz/corpus/"$name" 2>&1 | tail -n 2
done
echo "all tests passed"
