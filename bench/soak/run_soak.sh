#!/usr/bin/env bash
# The soak test under churn. For a number of minutes, two long-lived nodes
# (soak_node) stream numbered samples to each other over reliable keep-all
# writers while each makes and deletes topics, publishers, subscribers,
# writers and readers; meanwhile short-lived visitors (soak_visitor) keep
# appearing, exchanging samples with both nodes and leaving, half of them
# killed with SIGKILL so that their participants vanish without a goodbye.
#
#   run_soak.sh [--minutes N] [--churn-processes K] [--rss-threshold-kb KB]
#               [--warmup-seconds S] [--rate SAMPLES_PER_S] [--churn-interval-ms MS]
#               [--visitor-interval-ms MS] [--bin-dir DIR] [--work-dir DIR] [--domain D]
#
# It runs inside a private network namespace with a veth pair (the nodes on
# 192.0.2.1, the visitors on 192.0.2.2), entering one itself when it is not in
# one already. The run lasts 30 minutes unless told. Each node's resident
# memory and heap in use, as the node measures them itself, are recorded 30
# times in the run (every minute of a 30-minute run, at least 10 s apart).
# At the end it prints them, the samples sent and received on every reliable
# pair, what became of every visitor, and a verdict. It exits 1 when a sample
# was lost, duplicated, reordered or damaged on a reliable pair, a node
# crashed, hung or failed, a visitor failed or crashed, or a node's memory
# fails its verdict (soak_memory_verdict): resident memory from the end of the
# warm-up (the first third of the run) to the end of the churn grows by the
# threshold or more (1024 kB unless told; in a sanitizer build the heap in
# use, as the sanitizer's allocator counts it, is judged instead), or the heap
# in use once the stale participants have gone is more than the threshold
# above its size at the end of the warm-up.
set -u

root=$(cd "$(dirname "$0")/../.." && pwd)
script="$root/bench/soak/run_soak.sh"

usage() {
  echo "usage: run_soak.sh [--minutes N] [--churn-processes K] [--rss-threshold-kb KB]" \
       "[--warmup-seconds S] [--rate SAMPLES_PER_S] [--churn-interval-ms MS]" \
       "[--visitor-interval-ms MS] [--bin-dir DIR] [--work-dir DIR] [--domain D]" >&2
  exit 2
}

if [ "${CORVANE_NETNS:-0}" != 1 ]; then
  exec bash "$root/tests/netns/run_in_netns.sh" --veth bash "$script" "$@"
fi

minutes=30
churn_processes=3
rss_threshold_kb=1024
warmup_seconds=
rate=200
churn_interval_ms=500
# A slot starts a visitor at most this often. Unpaced, the slots start as
# many as the machine lets them, which varies with its load, and with them
# the number of killed visitors the nodes know at once: each one costs a
# node tens of kB until its lease runs out, and the resident set keeps the
# high-water mark of the heap, so a busier minute late in the run would pass
# for growth. 750 ms per slot (4 visitors a second in all) is well below what
# a loaded machine manages (6 to 9).
visitor_interval_ms=750
bin_dir="$root/build/dev/bench/soak"
work=
domain=0
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --minutes) minutes=$2 ;;
    --churn-processes) churn_processes=$2 ;;
    --rss-threshold-kb) rss_threshold_kb=$2 ;;
    --warmup-seconds) warmup_seconds=$2 ;;
    --rate) rate=$2 ;;
    --churn-interval-ms) churn_interval_ms=$2 ;;
    --visitor-interval-ms) visitor_interval_ms=$2 ;;
    --bin-dir) bin_dir=$2 ;;
    --work-dir) work=$2 ;;
    --domain) domain=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$minutes" ] || usage
[[ "$minutes" =~ ^[0-9]+([.][0-9]+)?$ ]] || usage
for number in "$churn_processes" "$rss_threshold_kb" "$rate" "$churn_interval_ms" "$visitor_interval_ms" "$domain" ${warmup_seconds:+"$warmup_seconds"}; do
  [[ "$number" =~ ^[0-9]+$ ]] || usage
done
duration=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
[ "$duration" -ge 10 ] || { echo "run_soak: run for at least 10 seconds" >&2; exit 2; }
# The first third of the run (10 of 30 minutes): by then the allocator and
# the threads have settled, the first killed visitors' leases (45 to 85 s)
# have long run out, so that as many stale participants go as come, and the
# allocator has seen the churn at its busiest. What follows is the window in
# which resident memory must stay level.
if [ -z "$warmup_seconds" ]; then
  warmup_seconds=$((duration / 3))
fi
# 30 figures per run, at least 10 s apart: one a minute in 30 minutes.
figure_seconds=$((duration / 30 < 10 ? 10 : duration / 30))
[ "$warmup_seconds" -lt "$duration" ] || { echo "run_soak: the warm-up must end before the run does" >&2; exit 2; }
for program in soak_node soak_visitor soak_memory_verdict; do
  if [ ! -x "$bin_dir/$program" ]; then
    echo "run_soak: $bin_dir/$program is missing; build first (cmake --build build/dev) or give --bin-dir" >&2
    exit 1
  fi
done
bin_dir=$(cd "$bin_dir" && pwd)

if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/corvane-soak.XXXXXX)
fi
mkdir -p "$work/visitors"
rm -f "$work/stop"
cd "$work" || exit 1

node_address=192.0.2.1
visitor_address=192.0.2.2
visitor_timeout=90
pids=()
cleanup() {
  touch "$work/stop"
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null
  done
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { echo "$SECONDS"; }
# The newest value of field name in node n's status lines.
status_field() { tac "$work/node$1.log" | grep -m 1 "^soak-node status id=$1 " | grep -o " $2=[0-9-]*" | cut -d= -f2; }
log() { echo "[soak $(date +%H:%M:%S)] $*"; }

# Waits until command succeeds or seconds pass; polls every 0.2 s.
await() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
# Appends the stacks of every thread of process pid to file (a hang's
# evidence, taken before the process is killed).
stacks_of() {
  { echo "run_soak: the threads of process $1:"; gdb -q -batch -p "$1" -ex 'thread apply all bt' 2>&1; } >> "$2"
}
both_logs_have() { grep -q "$1" "$work/node1.log" && grep -q "$1" "$work/node2.log"; }
alive() { kill -0 "$1" 2>/dev/null; }
# True once both node logs have the line, or a node has ended: then waiting
# longer is of no use.
both_logs_have_or_ended() { both_logs_have "$1" || ! alive "${node_pid[1]}" || ! alive "${node_pid[2]}"; }

node_pid=()
for id in 1 2; do
  peer=$((3 - id))
  "$bin_dir/soak_node" --id "$id" --peer "$peer" --domain "$domain" --address "$node_address" \
    --rate "$rate" --churn-interval-ms "$churn_interval_ms" > "$work/node$id.log" 2>&1 &
  node_pid[$id]=$!
  pids+=("$!")
done
log "nodes started (pids ${node_pid[1]} ${node_pid[2]}), work directory $work"

failures=()
await 60 both_logs_have_or_ended "^soak-node streaming"
if ! both_logs_have "^soak-node streaming"; then
  failures+=("the nodes' streams did not start within 60 s")
fi

# One slot runs one visitor after another until told to stop. Fates take
# turns: half leave normally, the others are killed while discovery goes on,
# half-way through the exchange, or after it.
fates=(none exchange none discovery none done)
# Kills the visitor pid when it is still there after the time allowed, with
# its threads' stacks in its log.
watch_visitor() {
  local pid=$1 log=$2 nap
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  sleep "$visitor_timeout" &
  nap=$!
  wait "$nap"
  if kill -0 "$pid" 2>/dev/null; then
    echo "run_soak: still running after ${visitor_timeout} s" >> "$log"
    stacks_of "$pid" "$log"
    kill -KILL "$pid" 2>/dev/null
  fi
}
# Microseconds since the epoch, without a process.
now_us() { echo "${EPOCHREALTIME/./}"; }
visitor_slot() {
  local slot=$1 i=0 id fate status started prefix outcome log pid watcher next_start_us wait_us
  next_start_us=$(now_us)
  while [ ! -e "$work/stop" ]; do
    wait_us=$((next_start_us - $(now_us)))
    if [ "$wait_us" -gt 0 ]; then
      sleep "$((wait_us / 1000000)).$(printf '%06d' $((wait_us % 1000000)))"
    fi
    next_start_us=$(($(now_us) + visitor_interval_ms * 1000))
    i=$((i + 1))
    id=$(((slot + 1) * 1000000 + i))
    fate=${fates[$((i % ${#fates[@]}))]}
    log="$work/visitors/$id.log"
    started=$SECONDS
    "$bin_dir/soak_visitor" --id "$id" --nodes 2 --domain "$domain" --address "$visitor_address" \
      --die-at "$fate" --dying-marker "$work/visitors/$id.dying" > "$log" 2>&1 &
    pid=$!
    watch_visitor "$pid" "$log" &
    watcher=$!
    wait "$pid"
    status=$?
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
    prefix=$(grep -o 'prefix=[0-9a-f]*' "$log" | head -n 1 | cut -d= -f2)
    if grep -q "^run_soak: still running" "$log"; then
      outcome=hung
    elif [ "$fate" = none ] && [ "$status" = 0 ]; then
      outcome=ok
    elif [ "$fate" != none ] && [ "$status" = 137 ] &&
      grep -qx "dying id=$id at=$fate" "$work/visitors/$id.dying" 2>/dev/null; then
      outcome=killed-$fate
    elif [ "$status" -gt 128 ]; then
      outcome=crashed-$status
    else
      outcome=failed-$status
    fi
    echo "$id $fate $outcome $started $SECONDS ${prefix:-none}" >> "$work/visitors/slot$slot.txt"
    case "$outcome" in
      ok | killed-*) rm -f "$log" "$work/visitors/$id.dying" ;;
    esac
  done
}
slot_pids=()
if [ ${#failures[@]} = 0 ]; then
  for ((slot = 0; slot < churn_processes; slot++)); do
    # Its stderr is the shell's notice of each visitor killed on purpose.
    visitor_slot "$slot" 2>/dev/null &
    slot_pids+=("$!")
    pids+=("$!")
  done
  log "streaming; $churn_processes visitor slots running for ${duration} s (warm-up ${warmup_seconds} s)"
fi

started=$SECONDS
next_figure=$started
warm=0
figures="$work/memory.txt"
echo "elapsed_s node1_rss_kb node1_heap_kb node2_rss_kb node2_heap_kb" > "$figures"
# A row of figures from each node's newest status line (written every 5 s,
# measured by the node itself); -1 for a figure not reported yet.
record_figures() {
  local row=$1 id value
  for id in 1 2; do
    for value in rss_kb heap_kb; do
      value=$(status_field "$id" "$value")
      row="$row ${value:--1}"
    done
  done
  echo "$row" >> "$figures"
}
while [ ${#failures[@]} = 0 ] && [ $((SECONDS - started)) -lt "$duration" ]; do
  for id in 1 2; do
    if ! alive "${node_pid[$id]}"; then
      failures+=("node $id ended during the run")
    fi
  done
  [ ${#failures[@]} = 0 ] || break
  if [ "$SECONDS" -ge "$next_figure" ]; then
    record_figures $((SECONDS - started))
    next_figure=$((next_figure + figure_seconds))
  fi
  if [ "$warm" = 0 ] && [ $((SECONDS - started)) -ge "$warmup_seconds" ]; then
    warm=1
    log "warm-up over: node 1 resident $(status_field 1 rss_kb) kB, heap $(status_field 1 heap_kb) kB;" \
        "node 2 resident $(status_field 2 rss_kb) kB, heap $(status_field 2 heap_kb) kB"
  fi
  sleep 1
done

if [ ${#failures[@]} = 0 ]; then
  record_figures $((SECONDS - started))
  log "churn over: node 1 resident $(status_field 1 rss_kb) kB, node 2 $(status_field 2 rss_kb) kB;" \
      "stopping visitors and node churn"
fi
touch "$work/stop"
kill -USR1 "${node_pid[1]}" "${node_pid[2]}" 2>/dev/null
for pid in "${slot_pids[@]}"; do
  wait "$pid"
done

# Killed visitors stay known to the nodes until their leases run out (45 to
# 85 s); after that each node knows itself and its peer only.
drain_seconds=-1
declare -A rss_drained heap_drained
if [ ${#failures[@]} = 0 ]; then
  drain_started=$SECONDS
  known_two() { [ "$(status_field 1 participants)" = 2 ] && [ "$(status_field 2 participants)" = 2 ]; }
  if await 150 known_two; then
    drain_seconds=$((SECONDS - drain_started))
    log "stale participants gone after ${drain_seconds} s"
  else
    failures+=("stale participants still known 150 s after the churn (node 1: $(status_field 1 participants), node 2: $(status_field 2 participants))")
  fi
  for id in 1 2; do
    rss_drained[$id]=$(status_field "$id" rss_kb)
    heap_drained[$id]=$(status_field "$id" heap_kb)
  done
fi

# End the streams, wait until each node has seen the other's end mark, then
# let them go.
kill -TERM "${node_pid[1]}" "${node_pid[2]}" 2>/dev/null
await 60 both_logs_have_or_ended "^soak-node finished"
if ! both_logs_have "^soak-node finished"; then
  failures+=("the end of the streams was not confirmed within 60 s")
  for id in 1 2; do
    alive "${node_pid[$id]}" && stacks_of "${node_pid[$id]}" "$work/node$id.log"
  done
fi
kill -TERM "${node_pid[1]}" "${node_pid[2]}" 2>/dev/null
declare -A node_status
for id in 1 2; do
  if ! await 30 eval '! alive '"${node_pid[$id]}"; then
    failures+=("node $id did not exit within 30 s of being told to")
    stacks_of "${node_pid[$id]}" "$work/node$id.log"
    kill -KILL "${node_pid[$id]}" 2>/dev/null
  fi
  wait "${node_pid[$id]}"
  node_status[$id]=$?
done
pids=()

# The figures.
field() { echo "$1" | grep -o " $2=[0-9-]*" | cut -d= -f2; }
echo
echo "Soak test: ${minutes} min, $churn_processes visitor slots, stream $rate samples/s per node," \
     "a churn round every ${churn_interval_ms} ms per node, a visitor at most every ${visitor_interval_ms} ms per slot;" \
     "work directory $work"
echo
for id in 1 2; do
  peer=$((3 - id))
  log_file="$work/node$id.log"
  sent_line=$(grep "^soak-node result id=$id sent=" "$log_file")
  stream_line=$(grep "^soak-node result id=$peer stream_from=$id " "$work/node$peer.log")
  churn_line=$(grep "^soak-node result id=$id churn_rounds=" "$log_file")
  echo_line=$(grep "^soak-node result id=$id visits=" "$log_file")
  participant_line=$(grep "^soak-node result id=$id participants_found=" "$log_file")
  verdict_line=$(grep "^soak-node verdict id=$id " "$log_file")
  status=${node_status[$id]}
  echo "node $id (exit status $status)"
  if [ -n "${heap_drained[$id]:-}" ]; then
    # In a sanitizer build the resident set also grows with the sanitizer's
    # own bookkeeping (shadow memory, the quarantine of freed blocks, a store
    # of allocation stacks), so there the plateau is judged on the heap in use.
    judged=rss
    [ "$(status_field "$id" sanitizer)" = 1 ] && judged=heap
    memory_line=$("$bin_dir/soak_memory_verdict" "$figures" "$id" "$warmup_seconds" "${heap_drained[$id]:--1}" \
      "$rss_threshold_kb" "$judged")
    memory_status=$?
    echo "  memory: $([ "$judged" = rss ] && echo resident || echo "heap in use (sanitizer build)") grew by" \
         "$(field " $memory_line" growth_kb) kB from the end of the warm-up to the end of the churn" \
         "(bound: less than $rss_threshold_kb kB); once the stale participants had gone, heap in use" \
         "${heap_drained[$id]} kB, $(field " $memory_line" heap_return_kb) kB from its size after the warm-up" \
         "(bound: $rss_threshold_kb kB above it), resident ${rss_drained[$id]:-?} kB"
    if [ "$memory_status" != 0 ]; then
      failures+=("node $id memory: ${memory_line#*verdict=}")
    fi
  fi
  if [ -n "$sent_line" ] && [ -n "$stream_line" ]; then
    sent=$(field "$sent_line" sent)
    received=$(field "$stream_line" received)
    echo "  stream node $id -> node $peer: sent $sent, received $received, lost $(field "$stream_line" lost)," \
         "duplicates $(field "$stream_line" duplicates), out of place $(field "$stream_line" misplaced)," \
         "damaged $(field "$stream_line" damaged)"
    if [ "$sent" != "$received" ]; then
      failures+=("stream node $id -> node $peer: $sent sent, $received received")
    fi
  fi
  if [ -n "$churn_line" ]; then
    echo "  churn: $(field "$churn_line" churn_rounds) rounds; $(field "$churn_line" reliable_pairs) reliable pairs," \
         "$(field "$churn_line" reliable_samples) samples received, lost $(field "$churn_line" reliable_lost)," \
         "disordered $(field "$churn_line" disordered), damaged $(field "$churn_line" damaged);" \
         "$(field "$churn_line" best_effort_pairs) best-effort pairs, $(field "$churn_line" best_effort_samples) samples," \
         "$(field "$churn_line" best_effort_missing) missing; unmatched $(field "$churn_line" unmatched)," \
         "failed calls $(field "$churn_line" failed_calls)"
  fi
  if [ -n "$echo_line" ]; then
    echo "  visitors: $(field "$echo_line" visits) samples received, $(field "$echo_line" echoes) echoes written" \
         "($(field "$echo_line" unanswered) to nobody)"
  fi
  if [ -n "$participant_line" ]; then
    echo "  discovery: $(field "$participant_line" participants_found) participants found," \
         "$(field "$participant_line" participants_lost) lost; $(field "$participant_line" endpoints_found) writers and readers" \
         "found (its own included), $(field "$participant_line" endpoints_lost) lost"
  fi
  echo "  ${verdict_line:-no verdict: the node did not finish}"
  if [ "$status" != 0 ]; then
    if [ "$status" -gt 128 ]; then
      failures+=("node $id ended by signal $((status - 128))")
    else
      failures+=("node $id: ${verdict_line:-exit status $status}")
    fi
  fi
done

cat "$work"/visitors/slot*.txt 2>/dev/null > "$work/visitors.txt"
total=$(wc -l < "$work/visitors.txt")
completed=$(awk '$3 == "ok"' "$work/visitors.txt" | wc -l)
echo
echo "visitors: $total in all, $completed exchanged 20 samples with both nodes and left normally," \
     "$(awk '$3 ~ /^killed/' "$work/visitors.txt" | wc -l) killed on purpose" \
     "($(awk '$3 == "killed-discovery"' "$work/visitors.txt" | wc -l) during discovery," \
     "$(awk '$3 == "killed-exchange"' "$work/visitors.txt" | wc -l) mid-exchange," \
     "$(awk '$3 == "killed-done"' "$work/visitors.txt" | wc -l) after it)"
# A participant's GUID prefix holds a participant id drawn from 15000 values;
# two visitors that drew the same one while the first was still known to the
# nodes are one participant to them, and the second cannot be discovered.
# Such a failure is reported, and not held against the library.
while read -r id fate outcome began ended prefix; do
  case "$outcome" in
    ok | killed-*) continue ;;
  esac
  twin=$(awk -v id="$id" -v p="$prefix" -v b="$began" -v e="$ended" \
    '$1 != id && $6 == p && p != "none" && $4 <= e && $5 + 90 >= b { print $1; exit }' "$work/visitors.txt")
  if [ -n "$twin" ]; then
    echo "  visitor $id: $outcome, sharing GUID prefix $prefix with visitor $twin (participant id drawn twice)"
  else
    reason=$(grep -h "^soak-visitor result" "$work/visitors/$id.log" 2>/dev/null | head -n 1)
    echo "  visitor $id ($fate): $outcome ${reason:+- $reason} (log: $work/visitors/$id.log)"
    failures+=("visitor $id $outcome")
  fi
done < "$work/visitors.txt"
# Visitors started per minute of the run: discovery of a newcomer gets
# slower as the nodes' discovery history grows.
echo "visitors started per minute: $(awk -v s="$started" '{ m = int(($4 - s) / 60); n[m]++; if (m > last) last = m }
  END { for (i = 0; i <= last; i++) printf "%d ", n[i] }' "$work/visitors.txt")"
if [ "$drain_seconds" -ge 0 ]; then
  echo "stale participants of killed visitors were gone from both nodes ${drain_seconds} s after the churn stopped"
fi
echo
echo "memory as each node measured it (kB; warm-up until minute $(awk -v w="$warmup_seconds" 'BEGIN { printf "%.1f", w / 60 }')):"
echo "  minute  node1_resident node1_heap  node2_resident node2_heap"
awk 'NR > 1 { printf "  %6.1f  %14s %10s  %14s %10s\n", $1 / 60, $2, $3, $4, $5 }' "$figures"
if [ -n "${heap_drained[1]:-}" ]; then
  printf "  drained %14s %10s  %14s %10s\n" "${rss_drained[1]:-?}" "${heap_drained[1]:-?}" \
    "${rss_drained[2]:-?}" "${heap_drained[2]:-?}"
fi

echo
if [ ${#failures[@]} = 0 ]; then
  echo "soak: PASS"
  exit 0
fi
echo "soak: FAIL"
for failure in "${failures[@]}"; do
  echo "  - $failure"
done
exit 1
