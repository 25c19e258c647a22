#!/usr/bin/env bash
# Fails when libcorvane.so calls a function that tunes or trims the process's
# allocator: the heap belongs to the application, and such a call walks or
# changes all of it behind the application's back. Usage:
# check_allocator_calls.sh LIBRARY
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 LIBRARY" >&2
  exit 2
fi
imports=$(nm -D --undefined-only "$1") || {
  echo "nm failed on $1" >&2
  exit 2
}
found=$(printf '%s\n' "$imports" | awk '{ print $NF }' | sed 's/@.*//' |
  grep -E '^(malloc_trim|mallopt|malloc_stats|malloc_info|mallinfo2?)$' || true)
if [ -n "$found" ]; then
  echo "libcorvane calls process-wide allocator functions:" >&2
  printf '  %s\n' $found >&2
  exit 1
fi
