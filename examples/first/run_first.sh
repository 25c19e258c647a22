#!/usr/bin/env bash
# Runs first_subscriber and first_publisher side by side on whatever network
# this shell sees (the test starts it inside a private network namespace).
#
#   run_first.sh BIN_DIR
#
# Exits 0 when the subscriber received samples 1 to 10 in order and the
# publisher wrote them all, 1 otherwise.
set -u

[ $# -eq 1 ] || { echo "usage: run_first.sh BIN_DIR" >&2; exit 2; }
bindir=$1
for program in first_subscriber first_publisher; do
  if [ ! -x "$bindir/$program" ]; then
    echo "run_first: $bindir/$program is missing; build the examples first" >&2
    exit 1
  fi
done

# The subscriber gives up by itself after 30 s, so both end on their own and
# their output, buffered into the pipes, comes out whole; the bounds here only
# catch a program that hangs.
timeout 60 "$bindir/first_subscriber" > >(sed -u 's/^/[subscriber] /') 2>&1 &
subscriber=$!
timeout 60 "$bindir/first_publisher" > >(sed -u 's/^/[publisher]  /') 2>&1 &
publisher=$!
wait "$subscriber"
subscriber_status=$?
wait "$publisher"
publisher_status=$?
# Let the prefixing pipes write their last lines.
wait 2>/dev/null

echo "run_first: subscriber exit status $subscriber_status, publisher exit status $publisher_status"
[ "$subscriber_status" = 0 ] && [ "$publisher_status" = 0 ]
