#!/usr/bin/env bash
# The paced, lossy link: two network namespaces of their own on a veth pair,
# the blast side's egress paced by tbf at --rate (200mbit) and --loss percent
# (5) of the datagrams that reach the probe side dropped there by nftables.
# The blast side writes large samples with a reliable writer (keep-last, or
# keep-all with --history all) and, in the same participant, reads a 1 kHz
# probe (reliable, or best effort with --probe best-effort) from the other
# side; prints the probe's delay p50/p99/max and the blast's samples/s,
# --runs times (1).
# --relay-depth R: the blast side's probe listener writes each probe onward
# on a keep-last writer of depth R while the blast holds the send lock, and
# prints that write's cost in the first and last second and the growth of
# resident memory.
#
#   run_paced.sh BIN_DIR [--seconds S] [--size N] [--depth D] [--rate R]
#                [--loss PERCENT] [--runs N] [--history last|all]
#                [--probe reliable|best-effort] [--least-arrived PERCENT]
#                [--most-p99 MS] [--relay-depth R]
#
# As a test: with --least-arrived, a run in which fewer than that share of
# the samples written arrived fails; with --most-p99, one whose probe delay
# p99 is above MS milliseconds. The exit status is 1 when any run failed.
#
# BIN_DIR holds paced_probe (build/rel/bench/pacedlink); nothing is built.
# Needs ip and tc (iproute2), the kernel's sch_tbf, nft and unshare.
set -u

here=$(cd "$(dirname "$0")" && pwd)
if [ "${CORVANE_NETNS:-0}" != 1 ]; then
  exec "$here/../../tests/netns/run_in_netns.sh" bash "$0" "$@"
fi

usage() {
  echo "usage: run_paced.sh BIN_DIR [--seconds S] [--size N] [--depth D] [--rate R] [--loss PERCENT] [--runs N]" \
    "[--history last|all] [--probe reliable|best-effort] [--least-arrived PERCENT] [--most-p99 MS]" \
    "[--relay-depth R]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
bindir=$1
shift
seconds=10
size=1048576
depth=8
rate=200mbit
loss=5
runs=1
history=last
probe_kind=reliable
least_arrived=
most_p99=
relay=0
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --seconds) seconds=$2 ;;
    --size) size=$2 ;;
    --depth) depth=$2 ;;
    --rate) rate=$2 ;;
    --loss) loss=$2 ;;
    --runs) runs=$2 ;;
    --history) history=$2 ;;
    --probe) probe_kind=$2 ;;
    --least-arrived) least_arrived=$2 ;;
    --most-p99) most_p99=$2 ;;
    --relay-depth) relay=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ "$loss" =~ ^[0-9]+$ ]] && [ "$loss" -le 99 ] || usage
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
[[ "$history" =~ ^(last|all)$ ]] || usage
[[ "$probe_kind" =~ ^(reliable|best-effort)$ ]] || usage
[ -z "$least_arrived" ] || [[ "$least_arrived" =~ ^[0-9]+$ && "$least_arrived" -le 100 ]] || usage
[ -z "$most_p99" ] || [[ "$most_p99" =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
kinds=(--history "$history" --probe "$probe_kind")
program=$bindir/paced_probe
[ -x "$program" ] || { echo "run_paced: $program is missing; build the project first" >&2; exit 1; }
for tool in ip tc nft unshare nsenter; do
  command -v "$tool" >/dev/null || { echo "run_paced: $tool is not installed" >&2; exit 1; }
done

# This namespace (made by run_in_netns.sh) is the blast side; the probe side
# is a namespace of its own, held by a sleeping process.
unshare -n sleep 100000 &
peer=$!
cleanup() { kill "$peer" 2>/dev/null; wait "$peer" 2>/dev/null; }
trap cleanup EXIT
for _ in $(seq 100); do
  [ "$(readlink /proc/$peer/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.05
done
inpeer() { nsenter -t "$peer" -n "$@"; }

ip link add pb type veth peer name pp || { echo "run_paced: cannot make the veth pair" >&2; exit 1; }
ip link set pp netns "$peer"
ip addr add 198.51.100.1/24 dev pb
ip link set pb up multicast on
ip route replace 224.0.0.0/4 dev pb
inpeer ip link set lo up
inpeer ip addr add 198.51.100.2/24 dev pp
inpeer ip link set pp up multicast on
inpeer ip route add 224.0.0.0/4 dev pp
tc qdisc add dev pb root tbf rate "$rate" burst 256kbit latency 100ms ||
  { echo "run_paced: tc cannot pace with tbf (is sch_tbf in the kernel?)" >&2; exit 1; }
if [ "$loss" -gt 0 ]; then
  inpeer nft -f - <<NFT || { echo "run_paced: the nftables loss rule could not be set" >&2; exit 1; }
table inet paced_loss {
  chain input {
    type filter hook input priority 0;
    ip saddr 198.51.100.1 meta l4proto udp numgen random mod 100 < $loss drop
  }
}
NFT
fi

status=0
work=$(mktemp -d)
for run in $(seq "$runs"); do
  inpeer "$program" probe --address 198.51.100.2 --seconds "$seconds" --depth "$depth" "${kinds[@]}" \
    >"$work/probe" 2>&1 &
  probe=$!
  "$program" blast --address 198.51.100.1 --seconds "$seconds" --size "$size" --depth "$depth" \
    "${kinds[@]}" --relay-depth "$relay" >"$work/blast" 2>&1 || status=1
  wait "$probe" || status=1
  echo "run $run: size $size history $history probe $probe_kind rate $rate loss $loss%: $(grep -h -E '^(probe|blast|relay|rss)_' "$work/blast" "$work/probe" |
    tr '\n' ' ')"
  figure() { awk -v name="$1" '$1 == name { print $2 }' "$work/blast" "$work/probe" | head -1; }
  written=$(figure blast_written) arrived=$(figure blast_received) p99=$(figure probe_p99_ms)
  if [ -n "$least_arrived" ] &&
    ! awk -v w="${written:-0}" -v a="${arrived:-0}" -v p="$least_arrived" 'BEGIN { exit !(w > 0 && a * 100 >= w * p) }'; then
    echo "run $run FAILED: ${arrived:-no} of ${written:-no} samples written arrived, fewer than $least_arrived %" >&2
    status=1
  fi
  if [ -n "$most_p99" ] && ! awk -v d="${p99:--1}" -v m="$most_p99" 'BEGIN { exit !(d >= 0 && d <= m) }'; then
    echo "run $run FAILED: the probe delay's p99 is ${p99:-unknown} ms, above $most_p99 ms" >&2
    status=1
  fi
  grep -h -v -E '^(probe|blast|relay|rss)_|^(SPDP|SEDP|Create|Stop)' "$work/blast" "$work/probe" | head -5 >&2
done
rm -rf "$work"
exit $status
