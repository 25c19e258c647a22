#!/usr/bin/env bash
# Runs hello_subscriber and hello_publisher side by side on whatever network
# this shell sees (scripts/demo.sh and the test start it inside a private
# network namespace), prints what both say, and checks that the subscriber
# received every sample, in order.
#
#   run_pair.sh BIN_DIR [--samples N] [--domain D] [--timeout SECONDS]
#               [--publisher-address A] [--subscriber-address A]
#
# Exits 0 when the subscriber received samples 1..N, 1 otherwise.
set -u

usage() {
  echo "usage: run_pair.sh BIN_DIR [--samples N] [--domain D] [--timeout SECONDS]" \
       "[--publisher-address A] [--subscriber-address A]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
bindir=$1
shift
samples=5
domain=0
timeout_s=60
publisher_address=()
subscriber_address=()
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --samples) samples=$2 ;;
    --domain) domain=$2 ;;
    --timeout) timeout_s=$2 ;;
    --publisher-address) publisher_address=("$2") ;;
    --subscriber-address) subscriber_address=("$2") ;;
    *) usage ;;
  esac
  shift 2
done
for number in "$samples" "$domain" "$timeout_s"; do
  [[ "$number" =~ ^[0-9]+$ ]] || usage
done
[ "$samples" -ge 1 ] || usage
for program in hello_subscriber hello_publisher; do
  if [ ! -x "$bindir/$program" ]; then
    echo "run_pair: $bindir/$program is missing; build the examples first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Each program's output goes to the terminal with a prefix and to a file.
# The subscriber comes first so that it is there when the publisher starts.
timeout "$timeout_s" "$bindir/hello_subscriber" "$domain" "$samples" "${subscriber_address[@]}" \
  > >(tee "$work/subscriber.log" | sed -u 's/^/[subscriber] /') 2>&1 &
subscriber=$!
pids+=("$subscriber")
timeout "$timeout_s" "$bindir/hello_publisher" "$domain" "$samples" "${publisher_address[@]}" \
  > >(sed -u 's/^/[publisher]  /') 2>&1 &
publisher=$!
pids+=("$publisher")

wait "$subscriber"
subscriber_status=$?
wait "$publisher"
publisher_status=$?
pids=()
# Let the prefixing pipes write their last lines.
wait 2>/dev/null

received=$(grep -c '^received id=' "$work/subscriber.log")
expected=$(seq 1 "$samples" | sed 's/^/counter=/' | tr '\n' ' ')
got=$(grep -o '^received id=[0-9-]* counter=[0-9-]*' "$work/subscriber.log" | grep -o 'counter=.*' | tr '\n' ' ')
echo
if [ "$subscriber_status" = 124 ]; then
  echo "run_pair: the subscriber was still waiting after ${timeout_s} s"
fi
if [ "$publisher_status" != 0 ] && [ "$publisher_status" != 124 ]; then
  echo "run_pair: the publisher failed (exit status $publisher_status)"
fi
if [ "$got" = "$expected" ]; then
  echo "run_pair: the subscriber received all $samples samples in order"
  exit 0
fi
if [ "$received" = 0 ]; then
  echo "run_pair: the subscriber received nothing"
else
  echo "run_pair: the subscriber received $received samples, not samples 1..$samples in order: $got"
fi
exit 1
