#!/usr/bin/env bash
# Reliable keep-all streams across links with a round trip of their own: a
# writer on one end, its reader on the other, each in a private network
# namespace, the two joined by the forwarder of tests/netns/delay (tun
# devices, MTU 1,500), which delays each way by half the round trip, loses a
# share of the packets each way, and counts what the RTPS traffic carried
# and lost (tests/netns/run_link_pair.sh --forwarder ... --count-rtps). Per
# round trip, loss and payload size, this library (the interoperability
# peers, tests/interop) and then Cyclone DDS's ddsperf across the same link;
# prints one table of, per side, the rate, what arrived, and on the link:
# requests and resends per item lost and octets per sample delivered.
#
#   run_delayed.sh BIN_DIR TUN_DELAY [--round-trips LIST] [--losses LIST]
#                  [--sizes LIST] [--mib M] [--depth N] [--jitter MS]
#                  [--seconds S] [--run-limit S] [--only corvane|ddsperf]
#
# BIN_DIR holds corvane_peer (build/rel/tests/interop), TUN_DELAY the
# forwarder (build/rel/tests/tun_delay); nothing is built, so BIN_DIR may be
# the build of another version. --round-trips in ms (10,50,150); --losses in
# percent of the packets each way (1,5); --sizes in octets (1024,65536).
# This library's writer (keep-all, --depth 64) writes --mib MiB (4) of
# samples, at least 200, within --run-limit seconds (120); ddsperf publishes
# for --seconds (10). --jitter (0) ms each way. Exits 1 when a stream of this
# library did not deliver every sample or a side failed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: run_delayed.sh BIN_DIR TUN_DELAY [--round-trips LIST] [--losses LIST] [--sizes LIST] [--mib M]" \
    "[--depth N] [--jitter MS] [--seconds S] [--run-limit S] [--only corvane|ddsperf]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
bindir=$1 forwarder=$2
shift 2
round_trips=10,50,150
losses=1,5
sizes=1024,65536
mib=4
depth=64
jitter=0
seconds=10
run_limit=120
only=
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --round-trips) round_trips=$2 ;;
    --losses) losses=$2 ;;
    --sizes) sizes=$2 ;;
    --mib) mib=$2 ;;
    --depth) depth=$2 ;;
    --jitter) jitter=$2 ;;
    --seconds) seconds=$2 ;;
    --run-limit) run_limit=$2 ;;
    --only) only=$2 ;;
    *) usage ;;
  esac
  shift 2
done
for number in "$mib" "$depth" "$seconds" "$run_limit"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || usage
done
[[ "$round_trips" =~ ^[0-9]+(,[0-9]+)*$ ]] && [[ "$sizes" =~ ^[0-9]+(,[0-9]+)*$ ]] || usage
[[ "$losses" =~ ^[0-9.]+(,[0-9.]+)*$ ]] && [[ "$jitter" =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
case "$only" in ''|corvane|ddsperf) ;; *) usage ;; esac
launcher=$here/../../tests/netns/run_link_pair.sh
. "$here/../../tests/interop/peer_pair.sh"
. "$here/../link_stream_outcome.sh"
peer=$(peer_program "$bindir" corvane)
[ -x "$peer" ] || { echo "run_delayed: $peer is missing; build the project first" >&2; exit 1; }
[ -x "$forwarder" ] || { echo "run_delayed: the forwarder $forwarder is missing; build the project first" >&2; exit 1; }
[ "$only" = corvane ] || command -v ddsperf >/dev/null ||
  { echo "run_delayed: ddsperf (cyclonedds-tools) is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
results=$work/results
: >"$results"

# "KEY VALUE" pairs of the forwarder's count of one way, as awk variables.
link_counts() {
  local out=$1
  awk '
    / rtps: / {
      way = ($1 == "a") ? "ab" : "ba"
      for (i = 5; i < NF; i += 2) printf "%s_%s=%s ", way, $i, $(i + 1)
    }
    / entry: dropped / { printf "%s_entry_dropped=%s ", ($1 == "a") ? "ab" : "ba", $6 }' "$out/forwarder.out" 2>/dev/null
}

# Appends "vendor rtt loss size rate delivered written note counts..." to
# the results.
record() {
  echo "$1 $2 $3 $4 $5 $6 $7 $8 $(link_counts "$9")" >>"$results"
}

link_options() {
  local rtt=$1 loss=$2
  echo --mtu 1500 --forwarder "$forwarder" --delay "$(awk -v r="$rtt" 'BEGIN { print r / 2 }')" --jitter "$jitter" \
    --link-loss "$loss" --count-rtps
}

corvane_stream() {
  local rtt=$1 loss=$2 size=$3 count=$4 out=$work/corvane
  local options=(--count "$count" --size "$size" --history "all:$depth" --summary-only --timeout "$run_limit")
  rm -rf "$out"
  # shellcheck disable=SC2046
  bash "$launcher" $(link_options "$rtt" "$loss") --bound $((run_limit + 15)) --go '^matched [1-9]' \
    --stop-a-after-b --keep "$out" \
    -- "$peer" writer --address 203.0.113.1 "${options[@]}" --await-go \
    -- "$peer" reader --address 203.0.113.2 "${options[@]}" >"$work/launcher" 2>&1
  local received rate note
  stream_outcome "$out" "$work/launcher"
  record corvane "$rtt" "$loss" "$size" "$rate" "$received" "$count" "$note" "$out"
}

# ddsperf publishes for --seconds once its subscriber is there: samples/s
# over the whole seconds in which samples arrived (the first, partial one
# left out), from the subscriber's per-second lines; lost as it counts them.
ddsperf_stream() {
  local rtt=$1 loss=$2 size=$3 out=$work/ddsperf
  rm -rf "$out"
  # shellcheck disable=SC2046
  bash "$launcher" $(link_options "$rtt" "$loss") --bound $((seconds + 60)) --keep "$out" \
    -- env "CYCLONEDDS_URI=$(cyclone_uri linka)" ddsperf -Qminmatch:1 -Qinitwait:20 -D "$seconds" -T KS -k all pub size "$size" \
    -- env "CYCLONEDDS_URI=$(cyclone_uri linkb)" ddsperf -Qminmatch:1 -Qinitwait:20 -D $((seconds + 5)) -k all sub \
    >"$work/launcher" 2>&1
  local rate total lost note
  read -r rate total lost note < <(ddsperf_outcome "$out")
  record ddsperf "$rtt" "$loss" "$size" "$rate" "$total" $((total + lost)) "$note" "$out"
}

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo "Reliable keep-all streams across delayed links (MTU 1,500, loss each way in the forwarder), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Cyclone DDS: $(dpkg-query -W -f='${Version}' cyclonedds-tools 2>/dev/null || echo unknown); peer: $peer"
IFS=, read -r -a rtt_list <<<"$round_trips"
IFS=, read -r -a loss_list <<<"$losses"
IFS=, read -r -a size_list <<<"$sizes"
for rtt in "${rtt_list[@]}"; do
  for loss in "${loss_list[@]}"; do
    for size in "${size_list[@]}"; do
      count=$((mib * 1048576 / size))
      [ "$count" -ge 200 ] || count=200
      [ "$only" = ddsperf ] || corvane_stream "$rtt" "$loss" "$size" "$count"
      [ "$only" = corvane ] || ddsperf_stream "$rtt" "$loss" "$size"
    done
  done
done
echo "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

awk -v limit="$run_limit" '
function sizeName(s) { return (s >= 1024 && s % 1024 == 0) ? (s / 1024) " KiB" : s " B" }
function per(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
{
  delete v
  for (i = 9; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
  lost = v["ab_items_lost"] + 0
  requests = v["ba_changes_named"] + v["ba_fragments_named"]
  octets = v["ab_ip_octets"] + v["ba_ip_octets"]
  delivered = $6 + 0
  arrived = $6 "/" $7
  if ($1 == "corvane" && ($6 != $7 || $8 != "ok")) { arrived = arrived " !"; status = 1 }
  if ($1 == "ddsperf") { arrived = $6 ", " ($7 - $6) " lost"; if ($8 != "ok") arrived = arrived " !" }
  if ($8 != "ok") notes = notes sprintf("  %s %s ms %s%% %s: %s\n", $1, $2, $3, sizeName($4), $8)
  if (v["ab_entry_dropped"] + v["ba_entry_dropped"] > 0)
    notes = notes sprintf("  %s %s ms %s%% %s: %d packets to the reader and %d to the writer dropped entering the link, not counted as lost\n",
      $1, $2, $3, sizeName($4), v["ab_entry_dropped"], v["ba_entry_dropped"])
  printf "| %s ms | %s %% | %s | %s | %s | %s | %d | %s | %s | %s | %s |\n", $2, $3, sizeName($4), $1, $5, arrived,
    lost, requests " (" per(requests, lost) ")", v["ab_items_resent"] " (" per(v["ab_items_resent"], lost) ")",
    per(octets, delivered),
    (delivered > 0 ? sprintf("%.2f", octets / (delivered * $4)) : "-")
}
BEGIN {
  print "| round trip | loss | size | side | samples/s | arrived | items lost | requests (per lost) | resends (per lost) | link octets/sample | link/payload |"
  print "|---|---|---|---|---|---|---|---|---|---|---|"
}
END {
  print ""
  print "samples/s: this library, samples received / (last arrival - first write); ddsperf, over the whole seconds in"
  print "which samples arrived. arrived: of those written (! when not all arrived within " limit " s or a side"
  print "failed); ddsperf: received and lost as its subscriber counted. On the link, counted by the forwarder: items"
  print "lost: DATA and fragments of DATA_FRAG lost on the way to the reader (a datagram is lost with any of its"
  print "packets); requests: changes named by ACKNACK and fragments named by NACK_FRAG, and per item lost;"
  print "resends: items sent again, and per item lost; link octets/sample: IPv4 octets both ways per sample"
  print "delivered; link/payload: the same over the payload delivered."
  if (notes != "") { print "Failures and notes:"; gsub(/_/, " ", notes); printf "%s", notes }
  exit status
}' "$results"
