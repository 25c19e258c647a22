#!/usr/bin/env bash
# Installs, on Debian, the packages Corvane is built, tested and shown with.
# Runs apt-get only when something is missing.
#
#   install-deps.sh [--demo] [package...]
#
# Without --demo: everything the build, the tests, the fuzz targets and the
# benchmarks use (scripts/test.sh). With --demo: only what scripts/demo.sh
# needs to build the library and the hello examples without the tests and to
# run them in a private network namespace. Further packages may be named.
set -euo pipefail

# The compiler, CMake and pkg-config, with which the build finds TinyXML;
# iproute2 (ip) and util-linux (unshare) make the network namespace.
demo_packages=(cmake g++ make pkg-config libtinyxml-dev iproute2 util-linux)
# GoogleTest for the suites; tshark and nftables for the wire and loss tests;
# clang and libclang-rt-dev (its libFuzzer and sanitizer runtimes) build the
# fuzz targets; Cyclone DDS (its C library, idlc and headers, and its tools)
# is the other side of the interoperability suite.
test_packages=(libgtest-dev libgmock-dev tshark nftables clang libclang-rt-dev cyclonedds-dev cyclonedds-tools)

packages=("${demo_packages[@]}")
if [ "${1:-}" = --demo ]; then
  shift
else
  packages+=("${test_packages[@]}")
fi
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" != 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q "${packages[@]}"
