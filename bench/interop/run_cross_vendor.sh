#!/usr/bin/env bash
# Reliable keep-all blasts between this library and Cyclone DDS, in a private
# network namespace on loopback: Cyclone -> Cyclone, this library -> this
# library, this library -> Cyclone and Cyclone -> this library, per payload
# size, lossless and with a share of the datagrams dropped, all in one run.
# Prints one table: samples/s from the first write to the last arrival, each
# with its ratio to Cyclone -> Cyclone of the same size and loss, how many
# arrived, and the samples the reader's middleware counted lost.
#
#   run_cross_vendor.sh BIN_DIR [--sizes LIST] [--losses LIST] [--count N]
#                       [--loss-count N] [--run-limit S]
#
# BIN_DIR holds cyclone_peer and corvane_peer (build/rel/tests/interop);
# nothing is built. --count samples per lossless blast (20,000) and
# --loss-count per lossy one (2,000), each divided by 10 for samples of
# 64 KiB and more; no blast runs longer than --run-limit seconds (20): one
# that did not finish shows what arrived by then. The peers' writers are
# reliable keep-all (this library's holds at most 32 unacknowledged samples),
# their readers reliable keep-all. Exits 1 when a blast did not deliver every
# sample or a peer failed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
if [ "${CORVANE_NETNS:-0}" != 1 ]; then
  exec "$here/../../tests/netns/run_in_netns.sh" bash "$0" "$@"
fi

usage() {
  echo "usage: run_cross_vendor.sh BIN_DIR [--sizes LIST] [--losses LIST] [--count N] [--loss-count N] [--run-limit S]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
bindir=$1
shift
sizes=1024,65536
losses=0,10
count=20000
loss_count=2000
run_limit=20
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --sizes) sizes=$2 ;;
    --losses) losses=$2 ;;
    --count) count=$2 ;;
    --loss-count) loss_count=$2 ;;
    --run-limit) run_limit=$2 ;;
    *) usage ;;
  esac
  shift 2
done
for number in "$count" "$loss_count" "$run_limit"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || usage
done
[[ "$sizes" =~ ^[0-9]+(,[0-9]+)*$ ]] && [[ "$losses" =~ ^[0-9]+(,[0-9]+)*$ ]] || usage
. "$here/../../tests/interop/peer_pair.sh"
for vendor in cyclone corvane; do
  program=$(peer_program "$bindir" "$vendor")
  [ -x "$program" ] || { echo "run_cross_vendor: $program is missing; build the project first" >&2; exit 1; }
done
if [ "$losses" != 0 ] && ! command -v nft >/dev/null; then
  echo "run_cross_vendor: losses need nft (nftables); scripts/install-deps.sh installs it" >&2
  exit 1
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null
  done
  stop_loss
  rm -rf "$work"
}
trap cleanup EXIT

# One blast: the reader first, then the writer, which starts writing once the
# reader's side has matched it (a reader that does not know the writer yet
# drops its samples), and is stopped once the reader is done. Appends
# "writer reader size loss count start received lost last status" to the
# results.
blast() {
  local writer=$1 reader=$2 size=$3 loss=$4 samples=$5
  local options=(--count "$samples" --size "$size" --timeout "$run_limit" --summary-only)
  local wout=$work/writer rout=$work/reader
  # Emptied here, not by the redirections below: the wait for the reader's
  # match must not find the last blast's.
  : >"$wout"
  : >"$rout"
  timeout -k 5 $((run_limit + 15)) "$(peer_program "$bindir" "$reader")" reader "${options[@]}" >"$rout" 2>&1 &
  local reader_pid=$!
  timeout -k 5 $((run_limit + 15)) "$(peer_program "$bindir" "$writer")" writer "${options[@]}" --await-go >"$wout" 2>&1 &
  local writer_pid=$!
  pids=("$reader_pid" "$writer_pid")
  # To the peer program itself: timeout, its parent, would die of it.
  await_line "$rout" '^matched [1-9]' "$run_limit" "$reader_pid" && pkill -USR2 -P "$writer_pid"
  wait "$reader_pid"
  local reader_status=$?
  kill -TERM "$writer_pid" 2>/dev/null
  wait "$writer_pid"
  local writer_status=$?
  pids=()
  local start done_line
  start=$(sed -n 's/^writing start_ns=\([0-9]*\).*/\1/p' "$wout" | head -n 1)
  done_line=$(grep -m1 '^done received=' "$rout")
  local received lost last
  received=$(sed -n 's/.* received=\([0-9]*\).*/\1/p' <<<"$done_line")
  lost=$(sed -n 's/.* lost=\([0-9]*\).*/\1/p' <<<"$done_line")
  last=$(sed -n 's/.* last_ns=\([0-9]*\).*/\1/p' <<<"$done_line")
  local status=ok
  if [ "$reader_status" != 0 ] || [ "$writer_status" != 0 ]; then
    status=failed
    echo "run_cross_vendor: $writer -> $reader, $size B, $loss% loss: reader exit $reader_status, writer exit $writer_status; their last words:" >&2
    grep -v '^\(SPDP\|SEDP\|Stop\|DDSLog\|Create\)' "$wout" | tail -n 4 | sed 's/^/  [writer] /' >&2
    grep -v '^\(SPDP\|SEDP\|Stop\|DDSLog\|Create\)' "$rout" | tail -n 4 | sed 's/^/  [reader] /' >&2
  fi
  echo "$writer $reader $size $loss $samples ${start:--} ${received:--} ${lost:--} ${last:--} $status" >>"$work/results"
}

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo "Reliable keep-all blasts across vendors over loopback, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Cyclone DDS: $(dpkg-query -W -f='${Version}' libddsc0debian 2>/dev/null || echo unknown)"
: >"$work/results"
IFS=, read -r -a size_list <<<"$sizes"
IFS=, read -r -a loss_list <<<"$losses"
pairs=("cyclone cyclone" "corvane corvane" "corvane cyclone" "cyclone corvane")
for loss in "${loss_list[@]}"; do
  stop_loss
  if [ "$loss" -gt 0 ]; then
    start_loss "$loss" || { echo "run_cross_vendor: the nftables loss rule could not be set" >&2; exit 1; }
  fi
  for size in "${size_list[@]}"; do
    samples=$count
    [ "$loss" -gt 0 ] && samples=$loss_count
    [ "$size" -ge 65536 ] && samples=$(((samples + 9) / 10))
    for pair in "${pairs[@]}"; do
      blast $pair "$size" "$loss" "$samples"
    done
  done
done
stop_loss
echo "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

awk '
function name(v) { return v == "cyclone" ? "Cyclone" : "Corvane" }
function sizeName(s) {
  if (s >= 1024 && s % 1024 == 0) return (s / 1024) " KiB"
  return s " B"
}
{
  key = $3 "/" $4
  rate = "-"
  if ($6 != "-" && $9 != "-" && $7 + 0 > 0 && $9 > $6) rate = $7 / (($9 - $6) / 1e9)
  if ($1 == "cyclone" && $2 == "cyclone") reference[key] = rate
  line[NR] = $0; rates[NR] = rate
}
END {
  row = "| %-7s | %-5s | %-18s | %-22s | %-15s | %-6s |\n"
  printf row, "size", "loss", "direction", "samples/s (ratio)", "received", "lost"
  printf "|---------|-------|--------------------|------------------------|-----------------|--------|\n"
  status = 0
  for (i = 1; i <= NR; i++) {
    split(line[i], f, " ")
    key = f[3] "/" f[4]
    r = rates[i]
    cell = r == "-" ? "-" : sprintf("%.0f", r)
    if (r != "-" && reference[key] != "-" && reference[key] > 0) cell = cell sprintf(" (%.2fx)", r / reference[key])
    received = f[7] "/" f[5]
    if (f[7] != f[5] || f[10] != "ok") { received = received " !"; status = 1 }
    printf row, sizeName(f[3]), f[4] "%", name(f[1]) " -> " name(f[2]), cell, received, f[8]
  }
  print ""
  print "samples/s: samples received / (last arrival - first write); ratio to Cyclone -> Cyclone of the same size and loss."
  print "received: samples that arrived of those written (! : not all within the run limit, or a peer failed); lost: counted lost by the reader'"'"'s middleware."
  exit status
}' "$work/results"
