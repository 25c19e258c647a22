#!/usr/bin/env bash
# Builds Corvane and Varnock and runs the whole test suite twice: a normal
# build, then a build with the address and undefined-behaviour sanitizers.
# Network tests run inside private network namespaces made for them.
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
run_suite "$root/build/test-asan" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=address,undefined
