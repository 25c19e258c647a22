#!/usr/bin/env bash
# README.md's first program against Cyclone DDS, in a private network
# namespace on loopback, so that the way the README serializes a sample is
# the one other vendors read:
#
#   run_first.sh INTEROP_BIN_DIR EXAMPLES_BIN_DIR DIRECTION
#
# DIRECTION corvane-cyclone: first_publisher writes, cyclone_greeting
# subscribes and checks every member of every sample it received, the
# double included. cyclone-corvane: cyclone_greeting publishes once
# first_subscriber's console says it matched the writer, and
# first_subscriber must receive samples 1 to 10 in order with their values.
set -u

here=$(cd "$(dirname "$0")" && pwd)
if [ "${CORVANE_NETNS:-0}" != 1 ]; then
  exec "$here/../netns/run_in_netns.sh" bash "$0" "$@"
fi
if [ $# -ne 3 ]; then
  echo "usage: run_first.sh INTEROP_BIN_DIR EXAMPLES_BIN_DIR DIRECTION" >&2
  exit 2
fi
interop=$1 examples=$2 direction=$3
. "$here/peer_pair.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
show() {
  echo "--- $1"
  tail -n 30 "$2"
}

case "$direction" in
  corvane-cyclone)
    timeout 60 "$interop/cyclone_greeting" subscribe >"$work/reader" 2>&1 &
    reader=$!
    timeout 60 "$examples/first_publisher" >"$work/writer" 2>&1 &
    writer=$!
    wait "$reader"; reader_status=$?
    wait "$writer"; writer_status=$?
    ;;
  cyclone-corvane)
    timeout 60 "$examples/first_subscriber" >"$work/reader" 2>&1 &
    reader=$!
    timeout 60 "$interop/cyclone_greeting" publish >"$work/writer" 2>&1 &
    writer=$!
    # The library prints this line, flushed, once the reader matched the
    # writer: samples written from then on are the reader's.
    if await_line "$work/reader" '^SEDP: add remote DataWriter Greetings' 30 "$reader"; then
      pkill -USR2 -P "$writer"
    else
      echo "run_first: first_subscriber never matched Cyclone's writer"
    fi
    wait "$reader"; reader_status=$?
    wait "$writer"; writer_status=$?
    ;;
  *)
    echo "run_first: unknown direction $direction" >&2
    exit 2
    ;;
esac

show "writer, exit status $writer_status" "$work/writer"
show "reader, exit status $reader_status" "$work/reader"
if [ "$reader_status" -ne 0 ] || [ "$writer_status" -ne 0 ]; then
  echo "run_first: $direction failed"
  exit 1
fi
echo "run_first: $direction passed"
