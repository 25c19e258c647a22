#!/usr/bin/env bash
# One interoperability case between Cyclone DDS and this library, in a
# private network namespace on loopback:
#
#   run_case.sh BIN_DIR SCENARIO WRITER READER
#
# WRITER and READER are cyclone or corvane (cyclone_peer and corvane_peer in
# BIN_DIR). Scenarios:
#   discovery    each side sees the other's participant, and its writer or
#                reader with the QoS as set (reliable, transient-local,
#                max_blocking_time 250 ms)
#   keep-all     reliable keep-all, 2,000 x 1 KiB written as fast as write
#                returns: all received in order, intact, none counted lost
#   fragmented   the same with 20 samples of 200,000 octets
#   lossy        keep-all again with 10% of the datagrams dropped on arrival
#                (SPDP multicast exempt)
#   lossy-link   the same across an Ethernet-sized link: the writer on one
#                end of a veth pair with an MTU of 1,500, the reader on the
#                other, each in a namespace of its own (run_link_pair.sh),
#                10% of the IPv4 packets dropped on arrival at each end, IP
#                fragments and discovery included
#   fragmented-lossy-link
#                the same with 100 samples of 64 KiB and 3% loss: each sample
#                crosses in DATA_FRAGs, and a datagram larger than the MTU
#                as IP fragments, any of which may be lost
#   packed-lossy-link
#                the same link at 3% loss, 5,000 transient-local samples of
#                200 octets that this library's writer writes from its
#                matching callback (--write-in-callback; Cyclone's writes as
#                usual): they queue behind the sends in progress and cross
#                several to a packet. A write from there never waits for
#                room: the keep-all history, of depth 2,500, takes them all
#                (up to twice its depth)
#   late-joiner  a transient-local reader created after its writer wrote 10
#                samples receives all 10
#   best-effort  200 x 1 KiB, one per ms: what arrives is intact and in
#                order, and at least three quarters arrive
#   leave        a reader leaves as soon as both sides have matched: the
#                writer's side removes its participant within 10 s
#   quiet        10 samples, then the reader stays 3 s more: neither side
#                keeps the other busy, fewer than 1,000 datagrams arrive in
#                all (a heartbeat and acknowledgement answering each other
#                for ever make tens of thousands)
#   idle         10 samples, then the reader stays 35 s more, more than
#                twice the participants' leases: the reader's side keeps the
#                writer's participant and stays matched all along (a peer
#                that announces itself only as often as its lease runs out
#                is lost whenever an announcement comes a little late)
# A writer of samples that the reader counts starts writing only once the
# reader's side has said `matched` (the runner then sends it SIGUSR2): a
# volatile reader is owed only what is written after it knows the writer,
# and the writer's announcement may reach it after the writer has matched
# the reader. Every wait is bounded; a failure says what was missing and
# shows the last lines each side printed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
if [ "${CORVANE_NETNS:-0}" != 1 ]; then
  exec "$here/../netns/run_in_netns.sh" bash "$0" "$@"
fi
if [ $# -ne 4 ]; then
  echo "usage: run_case.sh BIN_DIR SCENARIO WRITER READER" >&2
  exit 2
fi
bindir=$1 scenario=$2 writer_vendor=$3 reader_vendor=$4
. "$here/peer_pair.sh"
writer_program=$(peer_program "$bindir" "$writer_vendor") && reader_program=$(peer_program "$bindir" "$reader_vendor") \
  || { echo "run_case: vendors are cyclone or corvane" >&2; exit 2; }
for program in "$writer_program" "$reader_program"; do
  [ -x "$program" ] || { echo "run_case: $program is missing; build the project first" >&2; exit 1; }
done

# Topic names in DDS take letters, digits and underscores.
topic=Interop_${scenario//-/_}
reliability=reliable durability=volatile
common=() writer_only=() reader_only=()
loss=0 late=0 go=1 link=0 leave_seconds=10 peer_seconds=30 datagram_limit=
case "$scenario" in
  discovery) durability=transient-local; common=(--durability transient-local --count 1 --max-blocking-ms 250) ;;
  keep-all) common=(--count 2000 --size 1024) ;;
  fragmented) common=(--count 20 --size 200000) ;;
  lossy) common=(--count 2000 --size 1024); loss=10; peer_seconds=40 ;;
  lossy-link) common=(--count 2000 --size 1024); loss=10; link=1; peer_seconds=40 ;;
  fragmented-lossy-link) common=(--count 100 --size 65536); loss=3; link=1; peer_seconds=40 ;;
  packed-lossy-link)
    durability=transient-local
    common=(--durability transient-local --count 5000 --size 200 --write-in-callback --history all:2500); loss=3; link=1
    peer_seconds=40 ;;
  late-joiner) durability=transient-local; common=(--durability transient-local --count 10); writer_only=(--wait-readers 0); late=1; go=0 ;;
  best-effort) reliability=best-effort; common=(--reliability best-effort --count 200); writer_only=(--interval-us 1000) ;;
  leave) common=(--count 0); reader_only=(--await-go); go=0 ;;
  quiet) common=(--count 10); reader_only=(--linger-ms 3000); datagram_limit=1000 ;;
  idle) common=(--count 10); reader_only=(--linger-ms 35000); peer_seconds=60 ;;
  *) echo "run_case: unknown scenario $scenario" >&2; exit 2 ;;
esac
common+=(--topic "$topic" --timeout "$peer_seconds")
[ "$go" = 1 ] && writer_only+=(--await-go)
name="$scenario, $writer_vendor writer -> $reader_vendor reader"

work=$(mktemp -d)
writer_pid= reader_pid=
cleanup() {
  for pid in $writer_pid $reader_pid; do
    kill -KILL "$pid" 2>/dev/null
  done
  stop_loss
  nft delete table inet "$count_table" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
wout=$work/writer reader_out=$work/reader
: >"$wout"
: >"$reader_out"

failures=()
fail() {
  failures+=("$*")
}

start_writer() {
  timeout -k 5 $((peer_seconds + 20)) "$writer_program" writer "${common[@]}" "${writer_only[@]}" >"$wout" 2>&1 &
  writer_pid=$!
}
start_reader() {
  timeout -k 5 $((peer_seconds + 20)) "$reader_program" reader "${common[@]}" "${reader_only[@]}" >"$reader_out" 2>&1 &
  reader_pid=$!
}

# Writer on end a of the link, reader on end b; each vendor's peer is told
# to use its end. The launcher gives the writer its go once the reader's side
# has matched it, and stops it once the reader is done.
run_on_link() {
  local outcome=$work/link
  bash "$here/../netns/run_link_pair.sh" --loss "$loss" --mtu 1500 --bound $((peer_seconds + 20)) \
    --go '^matched [1-9]' --stop-a-after-b --keep "$outcome" \
    -- env "CYCLONEDDS_URI=$(cyclone_uri linka)" "$writer_program" writer "${common[@]}" "${writer_only[@]}" \
    --address 203.0.113.1 \
    -- env "CYCLONEDDS_URI=$(cyclone_uri linkb)" "$reader_program" reader "${common[@]}" "${reader_only[@]}" \
    --address 203.0.113.2 >"$work/launcher" 2>&1
  if [ ! -f "$outcome/a.status" ] || [ ! -f "$outcome/b.status" ]; then
    fail "the link could not be run: $(tail -n 3 "$work/launcher" | tr '\n' ' ')"
    return
  fi
  cp "$outcome/a.out" "$wout"
  cp "$outcome/b.out" "$reader_out"
  reader_status=$(cat "$outcome/b.status") writer_status=$(cat "$outcome/a.status")
  [ "$reader_status" = 0 ] || fail "the reader exited with status $reader_status"
  [ "$writer_status" = 0 ] || fail "the writer exited with status $writer_status"
  reader_self=$(sed -n 's/^self //p' "$reader_out" | head -n 1)
  writer_self=$(sed -n 's/^self //p' "$wout" | head -n 1)
  tail -n 1 "$work/launcher"
}

if [ "$loss" -gt 0 ] && [ "$link" = 0 ]; then
  start_loss "$loss" || { echo "run_case: the nftables loss rule could not be set (nft from nftables)" >&2; exit 1; }
fi
if [ "$scenario" = idle ]; then
  lost_line=$(grep -m1 -E "^(participant-lost $writer_self|matched 0)\$" "$reader_out")
  [ -z "$lost_line" ] || fail "the reader's side lost the writer while both were there: '$lost_line'"
fi

if [ -n "$datagram_limit" ]; then
  start_count || { echo "run_case: the nftables counter could not be set (nft from nftables)" >&2; exit 1; }
fi
if [ "$link" = 1 ]; then
  run_on_link
else
  if [ "$late" = 1 ]; then
    start_writer
    await_line "$wout" '^done sent=' "$peer_seconds" "$writer_pid" \
      || fail "the writer did not write its samples before the reader was started"
    start_reader
  else
    start_reader
    start_writer
    if [ "$go" = 1 ]; then
      if await_line "$reader_out" '^matched [1-9]' "$peer_seconds" "$reader_pid"; then
        # To the peer program itself: timeout, its parent, would die of it.
        pkill -USR2 -P "$writer_pid"
      else
        fail "the reader's side did not match the writer within $peer_seconds s"
      fi
    fi
    if [ "$scenario" = leave ]; then
      # A reader that left before the writer's side had it was never there
      # for that side: the reader goes once it is matched there.
      if await_line "$wout" '^matched [1-9]' "$peer_seconds" "$writer_pid"; then
        pkill -USR2 -P "$reader_pid"
      else
        fail "the writer's side did not match the reader within $peer_seconds s"
      fi
    fi
  fi

  wait "$reader_pid"
  reader_status=$?
  reader_pid=
  [ "$reader_status" = 0 ] || fail "the reader exited with status $reader_status"
  reader_self=$(sed -n 's/^self //p' "$reader_out" | head -n 1)
  writer_self=$(sed -n 's/^self //p' "$wout" | head -n 1)

  if [ "$scenario" = leave ]; then
    await_line "$wout" "^participant-lost $reader_self\$" "$leave_seconds" "$writer_pid" \
      || fail "the writer's side did not remove the reader's participant ($reader_self) within $leave_seconds s of its deletion"
  fi
  # The reader is done: the writer may go.
  kill -TERM "$writer_pid" 2>/dev/null
  wait "$writer_pid"
  writer_status=$?
  writer_pid=
  [ "$writer_status" = 0 ] || fail "the writer exited with status $writer_status"
fi

# Discovery, every scenario: each side found the other's participant and its
# endpoint, with the QoS that endpoint was created with.
expect() {
  local file=$1 pattern=$2 message=$3
  grep -Eq -- "$pattern" "$file" || fail "$message"
}
[ -n "$reader_self" ] && [ -n "$writer_self" ] || fail "a side did not say who it is (no 'self' line)"
expect "$wout" "^participant-found $reader_self\$" "the writer's side did not discover the reader's participant"
expect "$reader_out" "^participant-found $writer_self\$" "the reader's side did not discover the writer's participant"
announced="topic=$topic type=Interop::Sample reliability=$reliability durability=$durability"
expect "$reader_out" "^publication $announced( |\$)" \
  "the reader's side did not see the writer as announced ($announced); it saw: $(grep '^publication' "$reader_out" | head -n 2)"
expect "$wout" "^subscription $announced\$" \
  "the writer's side did not see the reader as announced ($announced); it saw: $(grep '^subscription' "$wout" | head -n 2)"
if [ "$scenario" = discovery ]; then
  expect "$reader_out" "^publication $announced max_blocking_us=250000\$" \
    "the reader's side did not see the writer's max_blocking_time of 250 ms; it saw: $(grep -o 'max_blocking_us=[0-9]*' "$reader_out" | head -n 1)"
fi

# Delivery: reliable scenarios get every sample written, in order and intact
# (each sample's crc as the writer computed it), and the reader's middleware
# counts none lost.
sent=$(grep -c '^sent ' "$wout")
received=$(grep -c '^recv ' "$reader_out")
done_line=$(grep -m1 '^done received=' "$reader_out")
[ -n "$done_line" ] || fail "the reader did not finish (no 'done' line)"
field() {
  sed -n "s/.* $1=\\([0-9-]*\\).*/\\1/p" <<<"$done_line"
}
if [ "$reliability" = reliable ]; then
  count=$(sed -n 's/.*--count \([0-9]*\).*/\1/p' <<<"${common[*]}")
  [ "$sent" = "$count" ] || fail "the writer wrote $sent of $count samples"
  [ "$received" = "$sent" ] || fail "the reader received $received of $sent samples"
  first_difference=$(diff <(sed -n 's/^sent //p' "$wout") <(sed -n 's/^recv //p' "$reader_out") | grep -m1 '^[<>]')
  [ -z "$first_difference" ] \
    || fail "what arrived differs from what was written, in order or content: first difference '$first_difference' (< written, > received)"
  for counter in gaps misordered corrupt lost; do
    [ "$(field $counter)" = 0 ] || fail "the reader counted $counter=$(field $counter)"
  done
else
  minimum=$((sent * 3 / 4))
  [ "$received" -ge "$minimum" ] || fail "the reader received $received of $sent best-effort samples, fewer than $minimum"
  unknown=$(grep -Fvxf <(sed -n 's/^sent //p' "$wout") <(sed -n 's/^recv //p' "$reader_out") | head -n 1)
  [ -z "$unknown" ] || fail "the reader received a sample that was not written: '$unknown'"
  for counter in misordered corrupt; do
    [ "$(field $counter)" = 0 ] || fail "the reader counted $counter=$(field $counter)"
  done
fi

if [ "$scenario" = idle ]; then
  lost_line=$(grep -m1 -E "^(participant-lost $writer_self|matched 0)\$" "$reader_out")
  [ -z "$lost_line" ] || fail "the reader's side lost the writer while both were there: '$lost_line'"
fi

if [ -n "$datagram_limit" ]; then
  datagrams=$(counted)
  [ -n "$datagrams" ] && [ "$datagrams" -lt "$datagram_limit" ] \
    || fail "$datagrams UDP datagrams arrived, not fewer than $datagram_limit: one side keeps answering the other"
fi

if [ ${#failures[@]} -eq 0 ]; then
  echo "interop $name: passed ($received samples received${datagrams:+, $datagrams datagrams})"
  exit 0
fi
echo "interop $name: FAILED" >&2
for failure in "${failures[@]}"; do
  echo "  - $failure" >&2
done
for side in writer reader; do
  file=$wout
  [ "$side" = reader ] && file=$reader_out
  echo "  last lines of the $side ($([ "$side" = writer ] && echo "$writer_vendor" || echo "$reader_vendor")), samples left out:" >&2
  grep -Ev '^(sent|recv) ' "$file" | tail -n 15 | sed 's/^/    /' >&2
done
exit 1
