#!/usr/bin/env bash
# Installs, on Debian, every package that the build, the tests and the demo use.
# Runs apt-get only when something is missing.
set -euo pipefail

# clang and libclang-rt-dev (its libFuzzer and sanitizer runtimes) build the
# fuzz targets; Cyclone DDS (its C library, idlc and headers, and its tools)
# is the other side of the interoperability suite.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libtinyxml-dev iproute2 util-linux tshark nftables
  clang libclang-rt-dev cyclonedds-dev cyclonedds-tools "$@")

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
