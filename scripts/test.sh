#!/usr/bin/env bash
# Builds Corvane and Varnock and runs the whole test suite three times: a
# normal build, a build with the address and undefined-behaviour sanitizers,
# then a build with the thread sanitizer, where a data race fails the test
# that ran into it. Network tests run inside private network namespaces made
# for them; the interoperability cases against Cyclone DDS run in the normal
# build only, so once per run. Last, every fuzz target is built with clang
# and run for a fixed number of inputs from its seed corpus, so that a target
# that no longer builds or crashes at once fails here.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite "$root/build/test-release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The suite is built only where Cyclone DDS is found: make sure it ran.
if ! ctest --test-dir "$root/build/test-release" -N -L interop | grep -q 'Total Tests: [1-9]'; then
  echo "test.sh: the interoperability suite was not built (Cyclone DDS not found by CMake)" >&2
  exit 1
fi
run_suite "$root/build/test-asan" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=address,undefined
run_suite "$root/build/test-tsan" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=thread

# Inputs per fuzz target: a few seconds each, enough to reach what the seeds
# open up.
fuzz_runs=${CORVANE_FUZZ_RUNS:-20000}
# Inputs up to the largest datagram (the stateful target's sequences too):
# without it libFuzzer never grows an input past 4 KiB.
fuzz_max_len=65536
fuzz_dir=$root/build/test-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_FUZZ=ON \
  -DCORVANE_BUILD_TESTS=OFF
cmake --build "$fuzz_dir" -j "$jobs" --target fuzz_targets
for source in "$root"/fuzz/*Fuzzer.cpp; do
  name=$(basename "$source" .cpp)
  seeds=$root/fuzz/corpus/$name
  if [ ! -d "$seeds" ]; then
    echo "fuzz target $name has no seed corpus in fuzz/corpus/$name" >&2
    exit 1
  fi
  # New inputs go to a scratch corpus, never into the repository's seeds.
  scratch=$(mktemp -d)
  # A crashing input is kept in the build folder.
  "$fuzz_dir/fuzz/fuzz_$name" -runs="$fuzz_runs" -seed=1 -max_len="$fuzz_max_len" \
    -artifact_prefix="$fuzz_dir/$name-" "$scratch" "$seeds" \
    || { rm -rf "$scratch"; echo "fuzz target $name failed; its input is in $fuzz_dir" >&2; exit 1; }
  rm -rf "$scratch"
done
