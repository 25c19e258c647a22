#!/usr/bin/env bash
# Installs a build into a fresh temporary prefix and consumes it as an
# application would: every installed header compiles on its own, the examples
# build standalone with find_package(Corvane), a small program builds with
# pkg-config, and the standalone hello pair talks inside a private network
# namespace. The prefix is removed afterwards.
#
#   check_install.sh CMAKE BUILD_DIR SOURCE_DIR CXX LIBDIR INCLUDEDIR BINDIR
#
# LIBDIR, INCLUDEDIR and BINDIR are the build's install directories relative
# to the prefix (CMAKE_INSTALL_LIBDIR and friends).
set -euo pipefail

if [ $# -ne 7 ]; then
  echo "usage: $0 CMAKE BUILD_DIR SOURCE_DIR CXX LIBDIR INCLUDEDIR BINDIR" >&2
  exit 2
fi
cmake=$1
build=$2
source=$3
cxx=$4
libdir=$5
includedir=$6
bindir=$7

fail() {
  echo "check_install: $*" >&2
  exit 1
}

# Only what this script sets may point the loader or the searches elsewhere.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
lib=$prefix/$libdir
include=$prefix/$includedir/corvane
jobs=$(nproc)

echo "== cmake --install $build --prefix $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" || {
  cat "$tmp/install.log" >&2
  fail "cmake --install failed"
}

echo "== installed files"
while IFS= read -r file; do
  case "${file#"$prefix"/}" in
    "$libdir"/libcorvane.so | "$libdir"/libcorvane.so.*) ;;
    "$libdir"/cmake/Corvane/*.cmake) ;;
    "$libdir"/pkgconfig/corvane.pc) ;;
    "$includedir"/corvane/*.h) ;;
    "$bindir"/varnock) ;;
    *) fail "installed but not part of the package: $file" ;;
  esac
done < <(find "$prefix" -type f -o -type l)
for file in "$lib/libcorvane.so" "$lib/cmake/Corvane/CorvaneConfig.cmake" \
            "$lib/cmake/Corvane/CorvaneConfigVersion.cmake" "$lib/pkgconfig/corvane.pc" \
            "$include/dcps/Corvane.h" "$prefix/$bindir/varnock"; do
  [ -e "$file" ] || fail "not installed: $file"
done
[ "$(readlink "$lib/libcorvane.so")" = libcorvane.so.1 ] || fail "libcorvane.so does not link to libcorvane.so.1"
real=$(readlink "$lib/libcorvane.so.1")
[[ "$real" == libcorvane.so.1.* && -f "$lib/$real" ]] || fail "libcorvane.so.1 does not link to the versioned library"
# Tools' output is read whole before it is searched: under pipefail, a
# "grep -q" that stops at the first match can end the tool with SIGPIPE and
# fail the check that matched.
dynamic=$(readelf -d "$lib/$real")
grep -q 'SONAME.*\[libcorvane\.so\.1\]' <<<"$dynamic" || fail "$real does not carry the SONAME libcorvane.so.1"

echo "== installed headers"
# Every header that marks declarations for export belongs to the application
# interface and must be installed.
while IFS= read -r header; do
  relative=${header#"$source"/src/include/}
  [ -f "$include/$relative" ] || fail "$relative carries CORVANE_API but is not installed"
done < <(grep -rl --include='*.h' CORVANE_API "$source/src/include")
headers=()
while IFS= read -r header; do
  headers+=("${header#"$include"/}")
done < <(find "$include" -name '*.h' | sort)
for header in "${headers[@]}"; do
  while IFS= read -r included; do
    [ -f "$include/$included" ] || fail "installed $header includes \"$included\", which is not installed"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$include/$header")
done
# Each one alone, against the installed tree only.
compile_alone() {
  printf '#include "%s"\n' "$1" | "$cxx" -std=c++17 -fsyntax-only -I"$include" -x c++ - \
    || { echo "check_install: installed header $1 does not compile on its own" >&2; return 1; }
}
export -f compile_alone
export cxx include
printf '%s\n' "${headers[@]}" | xargs -P "$jobs" -I{} bash -c 'compile_alone "$1"' _ {} \
  || fail "an installed header does not compile on its own"

echo "== varnock from $prefix/$bindir"
mkdir "$tmp/varnock"
# Without arguments it runs: it refuses them with its message and status 1.
status=0
output=$(cd "$tmp/varnock" && "$prefix/$bindir/varnock") || status=$?
[ "$status" = 1 ] || fail "varnock without arguments ended with status $status, not 1"
[[ "$output" == ERROR* ]] || fail "varnock without arguments printed: $output"

echo "== examples built standalone with find_package(Corvane)"
"$cmake" -S "$source/examples" -B "$tmp/examples" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$tmp/examples.log" || {
  cat "$tmp/examples.log" >&2
  fail "the standalone examples did not configure"
}
"$cmake" --build "$tmp/examples" -j "$jobs" >>"$tmp/examples.log" || {
  cat "$tmp/examples.log" >&2
  fail "the standalone examples did not build"
}
found=$(sed -n 's/^Corvane_DIR:PATH=//p' "$tmp/examples/CMakeCache.txt")
[ "$found" = "$lib/cmake/Corvane" ] || fail "find_package(Corvane) found $found, not the package in $prefix"

# A program resolves libcorvane from the prefix and needs nothing that the
# library links privately.
check_resolves() {
  local program=$1 resolved needed
  resolved=$(ldd "$program")
  grep -q "libcorvane\.so\.1 => $lib/libcorvane\.so\.1 " <<<"$resolved" \
    || { printf '%s\n' "$resolved" >&2; fail "$program does not load libcorvane from $lib"; }
  needed=$(readelf -d "$program" | grep NEEDED || true)
  if grep -qi tinyxml <<<"$needed"; then
    fail "$program links TinyXML, a private dependency of libcorvane"
  fi
}
# CMake gives programs built against the package a RUNPATH to its library.
for program in hello_publisher hello_subscriber; do
  check_resolves "$tmp/examples/$program"
done

echo "== a program built with pkg-config"
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --variable=prefix corvane)" = "$prefix" ] || fail "corvane.pc names prefix $(pkg-config --variable=prefix corvane), not $prefix"
[ "libcorvane.so.$(pkg-config --modversion corvane)" = "$real" ] \
  || fail "corvane.pc says version $(pkg-config --modversion corvane), the library is $real"
read -r -a flags <<<"$(pkg-config --cflags --libs corvane)"
"$cxx" -std=c++17 "$source/tests/install/pkgconfig_consumer.cpp" "${flags[@]}" -o "$tmp/consumer" \
  || fail "the pkg-config consumer did not build with: ${flags[*]}"
# Without a RUNPATH the loader learns of a private prefix from LD_LIBRARY_PATH.
(
  export LD_LIBRARY_PATH=$lib
  check_resolves "$tmp/consumer"
  cd "$tmp" && ./consumer
) || fail "the pkg-config consumer failed"

echo "== the standalone hello pair in a private network namespace"
"$source/tests/netns/run_in_netns.sh" --veth \
  bash "$source/examples/hello/run_pair.sh" "$tmp/examples" --samples 3 --timeout 60 \
  || fail "the standalone hello pair failed"

echo "check_install: the installed package works"
