#!/usr/bin/env bash
# Runs two commands on the two ends of an Ethernet-sized, lossy link: each in
# a private network namespace of its own, joined by a veth pair, so that what
# they send crosses a real link with a real MTU and never this machine's
# interfaces.
#
#   run_link_pair.sh [--loss PERCENT] [--mtu BYTES] [--bound SECONDS]
#                    [--go PATTERN] [--stop-a-after-b] [--keep DIR]
#                    [--forwarder TUN_DELAY [--delay MS] [--jitter MS]
#                     [--duplicate PERCENT] [--reorder PERCENT]
#                     [--link-loss PERCENT] [--count-rtps]]
#                    -- A_COMMAND [ARGS...] -- B_COMMAND [ARGS...]
#
# With --forwarder (the tun_delay program of tests/netns/delay) the two ends
# are tun devices joined by that forwarder instead of a veth pair, each way
# delayed by --delay (0) ms plus or minus a uniform --jitter (0), so that
# packets may overtake each other; --duplicate percent of them go twice and
# --reorder percent at once, ahead of those waiting. This kernel has no
# netem; the forwarder stands in for it. --link-loss (0) percent of the
# packets each way are lost in the forwarder rather than on arrival, and
# with --count-rtps it counts what the RTPS traffic of each way carried and
# lost (tests/netns/delay/RtpsLinkCount.h): its lines, "a to b rtps: ..."
# and "b to a rtps: ...", are printed with the verdict.
#
# Side a: device linka, 203.0.113.1/24; side b: device linkb, 203.0.113.2/24.
# Both: MTU --mtu (1500), multicast on with the route for 224.0.0.0/4 through
# the link, loopback up. --loss (0; up to two decimals) percent of the IPv4
# packets arriving at each end are dropped at random on the device's ingress,
# before reassembly, so that IP fragments are lost one by one as on a wire
# (and, with loss, the segments of an offloaded send, which the system then
# cuts up before they cross).
# Each command sees CORVANE_NETNS=1, CORVANE_LINK_SIDE (a or b),
# CORVANE_LINK_DEVICE, CORVANE_LINK_ADDRESS and CORVANE_LINK_PEER_ADDRESS.
#
# --go: once side b has printed a line matching the extended PATTERN, side
# a's process gets SIGUSR2 (a writer that waits for its reader's side to know
# it). --stop-a-after-b: once side b has ended, side a gets SIGTERM. Both
# commands end within --bound (120) seconds or are stopped (SIGTERM, then
# SIGKILL 10 s later). The verdict: 0 when both exited 0 within the bound,
# else 1, saying which side failed and how, with the last lines each side
# printed and the packets each end received and dropped. --keep DIR keeps
# their whole output in DIR/a.out and DIR/b.out, how each ended in
# DIR/a.status and DIR/b.status (an exit status, or "killed"), and the
# forwarder's counts in DIR/forwarder.out. Usage errors
# exit 2.
set -u

loss=0 mtu=1500 bound=120 go= stop_a_after_b=0 keep=
# As many packets as the forwarder queues each way (tests/netns/delay).
tun_queue=65536
forwarder= delay=0 jitter=0 duplicate=0 reorder=0 link_loss=0 count_rtps=0
inside=0

usage() {
  echo "usage: run_link_pair.sh [--loss PERCENT] [--mtu BYTES] [--bound SECONDS] [--go PATTERN] [--stop-a-after-b] [--keep DIR]" \
    "[--forwarder TUN_DELAY [--delay MS] [--jitter MS] [--duplicate PERCENT] [--reorder PERCENT]" \
    "[--link-loss PERCENT] [--count-rtps]]" \
    "-- A_COMMAND [ARGS...] -- B_COMMAND [ARGS...]" >&2
  exit 2
}

fail() {
  echo "run_link_pair: $*" >&2
  echo "run_link_pair: the link runs only between private network namespaces; they could not be made, so this run fails." >&2
  exit 1
}

arguments=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --inside) inside=1; shift ;;
    --stop-a-after-b) stop_a_after_b=1; shift ;;
    --count-rtps) count_rtps=1; shift ;;
    --loss|--mtu|--bound|--go|--keep|--forwarder|--delay|--jitter|--duplicate|--reorder|--link-loss)
      [ $# -ge 2 ] || usage
      case "$1" in
        --loss) loss=$2 ;;
        --mtu) mtu=$2 ;;
        --bound) bound=$2 ;;
        --go) go=$2 ;;
        --keep) keep=$2 ;;
        --forwarder) forwarder=$2 ;;
        --delay) delay=$2 ;;
        --jitter) jitter=$2 ;;
        --duplicate) duplicate=$2 ;;
        --reorder) reorder=$2 ;;
        --link-loss) link_loss=$2 ;;
      esac
      shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
a_command=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  a_command+=("$1")
  shift
done
[ $# -gt 0 ] || usage
shift
b_command=("$@")
[ ${#a_command[@]} -gt 0 ] && [ ${#b_command[@]} -gt 0 ] || usage
[[ "$loss" =~ ^[0-9]{1,2}(\.[0-9]{1,2})?$ ]] || usage
[[ "$mtu" =~ ^[0-9]+$ ]] && [ "$mtu" -ge 576 ] && [ "$mtu" -le 65535 ] || usage
[[ "$bound" =~ ^[1-9][0-9]*$ ]] || usage
for value in "$delay" "$jitter"; do
  [[ "$value" =~ ^[0-9]{1,5}(\.[0-9]{1,3})?$ ]] || usage
done
for value in "$duplicate" "$reorder" "$link_loss"; do
  [[ "$value" =~ ^[0-9]{1,2}(\.[0-9]{1,2})?$ ]] || usage
done
if [ -z "$forwarder" ]; then
  [ "$delay$jitter$duplicate$reorder$link_loss$count_rtps" = 000000 ] || usage
elif [ ! -x "$forwarder" ]; then
  echo "run_link_pair: the forwarder $forwarder is not an executable" >&2
  exit 2
fi

# Side a is a namespace made for this script; side b one that a sleeping
# process holds, made from inside a, so that it goes when that process does:
# at the end of the run, or a minute after the bound should this script be
# killed.
if [ "$inside" = 0 ]; then
  for tool in unshare nsenter ip nft setsid; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
  flags=-n
  [ "$(id -u)" = 0 ] || flags=-rn
  exec unshare $flags -- bash "$0" --inside "${arguments[@]}" || fail "unshare $flags failed"
fi

a_address=203.0.113.1 b_address=203.0.113.2
holder= a_pid= b_pid= forwarder_pid=
work=$(mktemp -d) || fail "cannot make a temporary directory"
cleanup() {
  for pid in $a_pid $b_pid; do
    kill -KILL -- "-$pid" 2>/dev/null
  done
  [ -n "$forwarder_pid" ] && kill -KILL "$forwarder_pid" 2>/dev/null && wait "$forwarder_pid" 2>/dev/null
  [ -n "$holder" ] && kill -KILL "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

unshare -n sleep $((bound + 60)) &
holder=$!
own_namespace=$(readlink /proc/self/ns/net)
for _ in $(seq 1 200); do
  b_namespace=$(readlink "/proc/$holder/ns/net" 2>/dev/null) || break
  [ "$b_namespace" != "$own_namespace" ] && break
  sleep 0.01
done
[ -n "${b_namespace:-}" ] && [ "$b_namespace" != "$own_namespace" ] || fail "cannot make side b's namespace"
in_b() { nsenter -t "$holder" -n -- "$@"; }

# Drops the share of IPv4 packets that arrive at DEVICE, counting what came
# and what was dropped.
loss_rules() {
  local device=$1 per_10000
  per_10000=$(awk -v percent="$loss" 'BEGIN { printf "%d", percent * 100 + 0.5 }')
  cat <<NFT
table netdev corvane_link {
  chain ingress {
    type filter hook ingress device "$device" priority 0; policy accept;
    meta protocol ip counter
    meta protocol ip numgen random mod 10000 < $per_10000 counter drop
  }
}
NFT
}

if [ -n "$forwarder" ]; then
  "$forwarder" --device-a linka --device-b linkb --delay "$delay" --jitter "$jitter" --duplicate "$duplicate" \
    --reorder "$reorder" --loss "$link_loss" --count-rtps "$count_rtps" >"$work/forwarder" 2>&1 &
  forwarder_pid=$!
  for _ in $(seq 1 500); do
    grep -q '^ready' "$work/forwarder" && break
    kill -0 "$forwarder_pid" 2>/dev/null || break
    sleep 0.01
  done
  grep -q '^ready' "$work/forwarder" || fail "the forwarder did not make its tun devices: $(head -3 "$work/forwarder")"
  ip link set linka mtu "$mtu" || fail "cannot set linka's MTU"
  ip link set linkb mtu "$mtu" || fail "cannot set linkb's MTU"
  # The forwarder's queue is the link's. A tun device drops what the
  # forwarder has not read yet once its own queue (500 packets) is full,
  # uncounted by the forwarder: a sender's burst on a loaded machine lost
  # thousands of packets there. So the device queues as much as the
  # forwarder does, and what it still drops is reported with the verdict.
  ip link set linka txqueuelen "$tun_queue" || fail "cannot set linka's queue length"
  ip link set linkb txqueuelen "$tun_queue" || fail "cannot set linkb's queue length"
else
  ip link add linka mtu "$mtu" type veth peer name linkb mtu "$mtu" || fail "cannot make the veth pair"
fi
ip link set linkb netns "$holder" || fail "cannot move linkb to side b"
ip link set lo up || fail "cannot bring loopback up on side a"
in_b ip link set lo up || fail "cannot bring loopback up on side b"
ip addr add "$a_address/24" dev linka || fail "cannot address linka"
in_b ip addr add "$b_address/24" dev linkb || fail "cannot address linkb"
ip link set linka multicast on up || fail "cannot bring linka up"
in_b ip link set linkb multicast on up || fail "cannot bring linkb up"
ip route add 224.0.0.0/4 dev linka || fail "cannot add the multicast route on side a"
in_b ip route add 224.0.0.0/4 dev linkb || fail "cannot add the multicast route on side b"
# A send that the system segments (UDP segmentation offload) crosses a veth
# pair whole, where a wire carries its packets: with loss, each end segments
# what it sends before it leaves, so that the rule drops packets one by one.
if [ "$loss" != 0 ]; then
  ip link set dev linka gso_max_segs 1 || fail "cannot turn segmentation offload off on linka"
  in_b ip link set dev linkb gso_max_segs 1 || fail "cannot turn segmentation offload off on linkb"
fi
loss_rules linka | nft -f - || fail "the nftables ingress rule on linka could not be set"
loss_rules linkb | in_b nft -f - || fail "the nftables ingress rule on linkb could not be set"
# An end carries traffic once the kernel has seen both ends up, which a
# loaded machine may do after the commands have started: at most 5 s. A tun
# device has no carrier of its own to report: up, its state is unknown.
up_state='state UP'
[ -n "$forwarder" ] && up_state='state (UP|UNKNOWN)'
for side in a b; do
  runner=()
  [ "$side" = b ] && runner=(in_b)
  for _ in $(seq 1 500); do
    "${runner[@]}" ip -o link show dev "link$side" | grep -Eq "$up_state" && break
    sleep 0.01
  done
  "${runner[@]}" ip -o link show dev "link$side" | grep -Eq "$up_state" || fail "link$side did not come up within 5 s"
done

export CORVANE_NETNS=1
# Each command leads a process group of its own, so that stopping it stops
# whatever it started; setsid does not fork here, so the pid is the
# command's own.
CORVANE_LINK_SIDE=a CORVANE_LINK_DEVICE=linka CORVANE_LINK_ADDRESS=$a_address CORVANE_LINK_PEER_ADDRESS=$b_address \
  setsid "${a_command[@]}" >"$work/a.out" 2>&1 </dev/null &
a_pid=$!
CORVANE_LINK_SIDE=b CORVANE_LINK_DEVICE=linkb CORVANE_LINK_ADDRESS=$b_address CORVANE_LINK_PEER_ADDRESS=$a_address \
  setsid nsenter -t "$holder" -n -- "${b_command[@]}" >"$work/b.out" 2>&1 </dev/null &
b_pid=$!

started=$SECONDS
deadline=$((SECONDS + bound))
a_status= b_status= a_note= b_note= go_given=0 a_asked_at=
running() { kill -0 "$1" 2>/dev/null; }
reap() {
  local pid=$1
  wait "$pid" 2>/dev/null
}
while [ -z "$a_status" ] || [ -z "$b_status" ]; do
  if [ -n "$go" ] && [ "$go_given" = 0 ] && grep -Eq -- "$go" "$work/b.out"; then
    kill -USR2 "$a_pid" 2>/dev/null
    go_given=1
  fi
  if [ -z "$b_status" ] && ! running "$b_pid"; then
    reap "$b_pid"
    b_status=$?
    if [ "$stop_a_after_b" = 1 ] && [ -z "$a_status" ]; then
      kill -TERM -- "-$a_pid" 2>/dev/null
      a_asked_at=$SECONDS
    fi
  fi
  if [ -z "$a_status" ] && ! running "$a_pid"; then
    reap "$a_pid"
    a_status=$?
  fi
  if [ -n "$a_asked_at" ] && [ -z "$a_status" ] && [ $((SECONDS - a_asked_at)) -ge 10 ]; then
    kill -KILL -- "-$a_pid" 2>/dev/null
    reap "$a_pid"
    a_status=killed a_note="did not end within 10 s of SIGTERM after side b ended; killed"
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    for side in a b; do
      pid_name=${side}_pid status_name=${side}_status
      [ -z "${!status_name}" ] || continue
      kill -TERM -- "-${!pid_name}" 2>/dev/null
    done
    for _ in $(seq 1 100); do
      { [ -n "$a_status" ] || ! running "$a_pid"; } && { [ -n "$b_status" ] || ! running "$b_pid"; } && break
      sleep 0.1
    done
    for side in a b; do
      pid_name=${side}_pid status_name=${side}_status note_name=${side}_note
      [ -z "${!status_name}" ] || continue
      if running "${!pid_name}"; then
        kill -KILL -- "-${!pid_name}" 2>/dev/null
        reap "${!pid_name}"
        printf -v "$status_name" '%s' "killed"
      else
        reap "${!pid_name}"
        printf -v "$status_name" '%s' "$?"
      fi
      ending="ended on SIGTERM with status ${!status_name}"
      [ "${!status_name}" = killed ] && ending="killed"
      printf -v "$note_name" '%s' "was still running at the bound of $bound s; $ending"
    done
    break
  fi
  sleep 0.05
done
a_pid= b_pid=
elapsed=$((SECONDS - started))
# The packets a device dropped on its way out, from the "ip -s link show"
# the arguments run: for a tun device, those its reader (the forwarder) had
# no room for.
device_tx_drops() {
  "$@" 2>/dev/null | awk '/TX:/ { getline; print $4; found = 1 } END { if (!found) print "?" }'
}
forwarder_counts=
if [ -n "$forwarder_pid" ]; then
  # Read while the devices exist: they go with the forwarder.
  a_entry_drops=$(device_tx_drops ip -s link show dev linka)
  b_entry_drops=$(device_tx_drops in_b ip -s link show dev linkb)
  entry_drops="packets dropped entering the forwarder: linka $a_entry_drops, linkb $b_entry_drops"
  kill -TERM "$forwarder_pid" 2>/dev/null
  wait "$forwarder_pid" 2>/dev/null
  forwarder_pid=
  forwarder_counts=$(grep -E '^(a to b|b to a):' "$work/forwarder" | tr '\n' ';' | sed 's/;$//')
  forwarder_rtps=$(grep -E '^(a to b|b to a) rtps:' "$work/forwarder")
  # Kept with the forwarder's counts, for benchmarks that read them.
  printf 'a to b entry: dropped %s\nb to a entry: dropped %s\n' "$a_entry_drops" "$b_entry_drops" >>"$work/forwarder"
fi

# "packets dropped" for DEVICE's ingress rule, as nft counted them.
link_counts() {
  awk '/counter packets/ { for (i = 1; i < NF; i++) if ($i == "packets") n[++k] = $(i + 1) }
       END { if (k >= 2) printf "%d of %d IPv4 packets dropped on arrival", n[2], n[1] }'
}
a_counts=$(nft list table netdev corvane_link 2>/dev/null | link_counts)
b_counts=$(in_b nft list table netdev corvane_link 2>/dev/null | link_counts)

if [ -n "$keep" ]; then
  { mkdir -p "$keep" && cp "$work/a.out" "$work/b.out" "$keep/" && echo "$a_status" >"$keep/a.status" &&
    echo "$b_status" >"$keep/b.status" && { [ ! -f "$work/forwarder" ] || cp "$work/forwarder" "$keep/forwarder.out"; }; } ||
    echo "run_link_pair: cannot keep the output in $keep" >&2
fi

describe() {
  local status=$1 note=$2
  if [ -n "$note" ]; then
    echo "$note"
  elif [ "$status" = 0 ]; then
    echo "exited 0"
  else
    echo "exited with status $status"
  fi
}
verdict=passed
[ "$a_status" = 0 ] && [ "$b_status" = 0 ] || verdict=FAILED
for side in a b; do
  file=$work/$side.out
  lines=$(wc -l <"$file")
  shown=40
  [ "$verdict" = passed ] && shown=10
  echo "--- side $side: ${lines} lines of output$([ "$lines" -gt "$shown" ] && echo ", the last $shown")"
  tail -n "$shown" "$file" | sed "s/^/[$side] /"
done
link_kind="MTU $mtu, $loss % loss each way"
[ -n "$forwarder" ] && link_kind="$link_kind, $delay ± $jitter ms delay, $duplicate % duplicated, $reorder % reordered, $link_loss % lost on the way"
[ -n "$forwarder_counts" ] && echo "run_link_pair: forwarder: $forwarder_counts; ${entry_drops:-}"
[ -n "${forwarder_rtps:-}" ] && sed 's/^/run_link_pair: forwarder: /' <<<"$forwarder_rtps"
echo "run_link_pair: $verdict after $elapsed s ($link_kind):" \
  "side a $(describe "$a_status" "$a_note")${a_counts:+, $a_counts};" \
  "side b $(describe "$b_status" "$b_note")${b_counts:+, $b_counts}"
[ "$verdict" = passed ]
