#!/usr/bin/env bash
# Reliable keep-all streams across an Ethernet-sized link that loses packets:
# a writer on one end of a veth pair with an MTU of 1,500 octets, its reader
# on the other, each end in a private network namespace of its own
# (tests/netns/run_link_pair.sh), a share of the IPv4 packets dropped at
# random on arrival at each end, IP fragments one by one. Per payload size
# and loss, this library (the interoperability peers, tests/interop) and then
# Cyclone DDS's ddsperf under the same loss; prints one table of samples/s,
# what arrived, and the ratio to ddsperf.
#
#   run_lossy.sh BIN_DIR [--sizes LIST] [--losses LIST] [--mib M]
#                [--seconds S] [--run-limit S]
#
# BIN_DIR holds corvane_peer (build/rel/tests/interop); nothing is built.
# --sizes in octets (65536,8192); --losses in percent each way (0.5,3).
# This library's writer writes --mib MiB (16) of samples, 256 of 64 KiB or
# 2,048 of 8 KiB, and is given --run-limit seconds (60): a stream that did not
# finish by then shows what had arrived, marked with !. ddsperf publishes for
# --seconds (10). Exits 1 when a stream of this library did not deliver every
# sample or either side failed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: run_lossy.sh BIN_DIR [--sizes LIST] [--losses LIST] [--mib M] [--seconds S] [--run-limit S]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
bindir=$1
shift
sizes=65536,8192
losses=0.5,3
mib=16
seconds=10
run_limit=60
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --sizes) sizes=$2 ;;
    --losses) losses=$2 ;;
    --mib) mib=$2 ;;
    --seconds) seconds=$2 ;;
    --run-limit) run_limit=$2 ;;
    *) usage ;;
  esac
  shift 2
done
for number in "$mib" "$seconds" "$run_limit"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || usage
done
[[ "$sizes" =~ ^[0-9]+(,[0-9]+)*$ ]] && [[ "$losses" =~ ^[0-9.]+(,[0-9.]+)*$ ]] || usage
launcher=$here/../../tests/netns/run_link_pair.sh
. "$here/../../tests/interop/peer_pair.sh"
. "$here/../link_stream_outcome.sh"
peer=$(peer_program "$bindir" corvane)
[ -x "$peer" ] || { echo "run_lossy: $peer is missing; build the project first" >&2; exit 1; }
command -v ddsperf >/dev/null || { echo "run_lossy: ddsperf (cyclonedds-tools) is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=$work/results
: >"$results"

# "N" from the launcher's verdict: the IPv4 packets that arrived at end b,
# dropped ones included.
packets_at_b() {
  sed -n 's/.*side b .* of \([0-9]*\) IPv4 packets.*/\1/p' "$1" | tail -n 1
}

# One stream of this library's: appends
# "corvane size loss samples/s received written packets note" to the results.
corvane_stream() {
  local size=$1 loss=$2 count=$3 out=$work/corvane
  local options=(--count "$count" --size "$size" --summary-only --timeout "$run_limit")
  rm -rf "$out"
  bash "$launcher" --loss "$loss" --bound $((run_limit + 15)) --go '^matched [1-9]' --stop-a-after-b --keep "$out" \
    -- "$peer" writer --address 203.0.113.1 "${options[@]}" --await-go \
    -- "$peer" reader --address 203.0.113.2 "${options[@]}" >"$work/launcher" 2>&1
  local received rate note
  stream_outcome "$out" "$work/launcher"
  echo "corvane $size $loss $rate $received $count $(packets_at_b "$work/launcher") $note" >>"$results"
}

# One ddsperf stream, published for --seconds once the subscriber is there:
# samples/s over the whole seconds in which samples arrived (the first,
# partial one left out), from the subscriber's per-second lines.
ddsperf_stream() {
  local size=$1 loss=$2 out=$work/ddsperf
  rm -rf "$out"
  bash "$launcher" --loss "$loss" --bound $((seconds + 40)) --keep "$out" \
    -- env "CYCLONEDDS_URI=$(cyclone_uri linka)" ddsperf -Qminmatch:1 -Qinitwait:20 -D "$seconds" -T KS -k all pub size "$size" \
    -- env "CYCLONEDDS_URI=$(cyclone_uri linkb)" ddsperf -Qminmatch:1 -Qinitwait:20 -D $((seconds + 5)) -k all sub \
    >"$work/launcher" 2>&1
  local rate total lost note
  read -r rate total lost note < <(ddsperf_outcome "$out")
  echo "ddsperf $size $loss $rate $total $total $(packets_at_b "$work/launcher") $note lost=$lost" >>"$results"
}

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo "Reliable keep-all streams across a veth pair (MTU 1,500) with random loss on each end, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Cyclone DDS: $(dpkg-query -W -f='${Version}' cyclonedds-tools 2>/dev/null || echo unknown)"
IFS=, read -r -a size_list <<<"$sizes"
IFS=, read -r -a loss_list <<<"$losses"
for loss in "${loss_list[@]}"; do
  for size in "${size_list[@]}"; do
    count=$((mib * 1048576 / size))
    [ "$count" -ge 1 ] || count=1
    corvane_stream "$size" "$loss" "$count"
    ddsperf_stream "$size" "$loss"
  done
done
echo "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

awk -v limit="$run_limit" '
function sizeName(s) { return (s >= 1024 && s % 1024 == 0) ? (s / 1024) " KiB" : s " B" }
$1 == "corvane" { key = $2 "/" $3; order[++n] = key; corvane[key] = $0 }
$1 == "ddsperf" { ddsperf[$2 "/" $3] = $0 }
END {
  row = "| %-6s | %-5s | %-15s | %-11s | %-12s | %-15s | %-14s | %-12s | %-5s |\n"
  printf row, "size", "loss", "Corvane samp/s", "received", "packets to B", "ddsperf samp/s", "received, lost", "packets to B", "ratio"
  printf "|--------|-------|-----------------|-------------|--------------|-----------------|----------------|--------------|-------|\n"
  status = 0
  for (i = 1; i <= n; i++) {
    split(corvane[order[i]], c, " ")
    split(ddsperf[order[i]], d, " ")
    received = c[5] "/" c[6]
    if (c[5] != c[6] || c[8] != "ok") { received = received " !"; status = 1 }
    sub(/^lost=/, "", d[9])
    ratio = (c[4] != "-" && d[4] != "-" && d[4] > 0) ? sprintf("%.2fx", c[4] / d[4]) : "-"
    printf row, sizeName(c[2]), c[3] "%", c[4], received, c[7], d[4] (d[8] == "ok" ? "" : " !"), d[5] ", " d[9], d[7], ratio
    if (c[8] != "ok") notes = notes sprintf("  %s at %s%%: %s\n", sizeName(c[2]), c[3], c[8])
  }
  print ""
  print "Corvane samp/s: samples received / (last arrival - first write); received: of those written, ! when not all"
  print "arrived within the run limit of " limit " s or a side failed. ddsperf samp/s: over the whole seconds in which samples"
  print "arrived during its run; lost: as its subscriber counted. packets to B: IPv4 packets that reached the reader'"'"'s end,"
  print "dropped ones included. ratio: Corvane / ddsperf."
  if (notes != "") { print "Failures:"; gsub(/_/, " ", notes); printf "%s", notes }
  exit status
}' "$results"
