#!/usr/bin/env bash
# Runs a command inside a private network namespace made for it, so that tests
# never send a datagram on this machine's real interfaces.
#
#   run_in_netns.sh [--veth] [--rate RATE] command [args...]
#
# Inside: loopback up with multicast and a route for 224.0.0.0/4 through it.
# --rate (or CORVANE_NETNS_RATE) paces loopback with tc tbf at RATE (a tc
# rate such as 20mbit), so that sends take time as on a slow link: a socket
# fills and sendto waits.
# --veth (or CORVANE_NETNS_VETH=1) also adds a veth pair cv0 192.0.2.1/24 and
# cv1 192.0.2.2/24, both with multicast on, for code that needs a network
# adapter that is not loopback. The command sees CORVANE_NETNS=1.
set -u

veth=${CORVANE_NETNS_VETH:-0}
rate=${CORVANE_NETNS_RATE:-}
inside=0
while [ $# -gt 0 ]; do
  case "$1" in
    --veth) veth=1; shift ;;
    --rate)
      [ $# -ge 2 ] || { echo "usage: run_in_netns.sh [--veth] [--rate RATE] command [args...]" >&2; exit 2; }
      rate=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: run_in_netns.sh [--veth] [--rate RATE] command [args...]" >&2
  exit 2
fi

fail() {
  echo "run_in_netns: $*" >&2
  echo "run_in_netns: network tests run only inside a private network namespace; none could be made, so this test fails." >&2
  exit 1
}

if [ "$inside" = 0 ]; then
  command -v unshare >/dev/null || fail "unshare (util-linux) is not installed"
  command -v ip >/dev/null || fail "ip (iproute2) is not installed"
  if [ "$(id -u)" = 0 ]; then
    flags=-n
  else
    flags=-rn
  fi
  [ -z "$rate" ] || command -v tc >/dev/null || fail "tc (iproute2) is not installed"
  exec unshare $flags -- env CORVANE_NETNS_VETH="$veth" CORVANE_NETNS_RATE="$rate" bash "$0" --inside "$@" \
    || fail "unshare $flags failed"
fi

ip link set lo up || fail "cannot bring loopback up"
ip link set lo multicast on || fail "cannot enable multicast on loopback"
ip route add 224.0.0.0/4 dev lo || fail "cannot add the multicast route"
if [ -n "$rate" ]; then
  # The burst holds a few of loopback's largest packets (its MTU is 65,536).
  tc qdisc add dev lo root tbf rate "$rate" burst 256kb latency 50ms \
    || fail "tc cannot pace loopback with tbf at $rate (is sch_tbf in the kernel?)"
fi
if [ "$veth" = 1 ]; then
  ip link add cv0 type veth peer name cv1 || fail "cannot create the veth pair"
  ip addr add 192.0.2.1/24 dev cv0 || fail "cannot address cv0"
  ip addr add 192.0.2.2/24 dev cv1 || fail "cannot address cv1"
  for dev in cv0 cv1; do
    ip link set "$dev" multicast on || fail "cannot enable multicast on $dev"
    ip link set "$dev" up || fail "cannot bring $dev up"
  done
  # An end is running (operational state up) only once the kernel's link
  # watch has seen both ends up, which a loaded machine may do after the
  # command has started: tests that check for a running pair then failed
  # about once in a hundred starts. Wait for both ends, at most 5 s.
  for dev in cv0 cv1; do
    for _ in $(seq 1 500); do
      ip -o link show dev "$dev" | grep -q 'state UP' && break
      sleep 0.01
    done
    ip -o link show dev "$dev" | grep -q 'state UP' || fail "$dev did not come up within 5 s"
  done
fi
export CORVANE_NETNS=1
exec "$@"
