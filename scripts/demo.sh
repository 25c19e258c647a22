#!/usr/bin/env bash
# The demo: installs what it needs (the compiler, CMake, TinyXML and the
# namespace tools; none of the test tool chain), builds the library and the
# hello examples (Release, without the tests), then runs a subscriber and a
# publisher of the topic "Hello" and shows what the subscriber receives.
#
#   bash scripts/demo.sh [--samples N] [--real-network]
#
# By default both programs run inside a private network namespace made for
# the demo (loopback with a multicast route and a veth pair, so that the
# participants have a network adapter to use): nothing reaches this machine's
# network, and the namespace goes away with the programs. --real-network runs
# them on this machine's own network instead: they then send multicast and
# unicast UDP on every network adapter, in domain 0.
#
# Exits with 0 when the subscriber received every sample, 1 otherwise.
set -euo pipefail

usage() {
  echo "usage: bash scripts/demo.sh [--samples N] [--real-network]" >&2
  exit 2
}

samples=5
real_network=0
while [ $# -gt 0 ]; do
  case "$1" in
    --samples)
      [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || usage
      samples=$2
      shift 2
      ;;
    --real-network) real_network=1; shift ;;
    *) usage ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --demo

build="$root/build/demo"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF
cmake --build "$build" -j "${CORVANE_JOBS:-$(nproc)}" --target hello_publisher hello_subscriber

pair=("$root/examples/hello/run_pair.sh" "$build/examples" --samples "$samples")
echo
if [ "$real_network" = 1 ]; then
  echo "Running the hello examples on this machine's network (domain 0)."
  exec bash "${pair[@]}"
fi
echo "Running the hello examples in a private network namespace."
exec bash "$root/tests/netns/run_in_netns.sh" --veth bash "${pair[@]}"
