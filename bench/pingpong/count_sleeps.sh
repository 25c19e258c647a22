#!/usr/bin/env bash
# Where the sleeps of a round trip or a blast come from: runs one pair of
# corvane_pingpong processes (ping/pong, or pub/sub) in a private network
# namespace under `perf record -e sched:sched_switch` and prints, for each
# side, the sleeps (a thread leaving the processor while not runnable) and
# the preemptions per round trip or per sample, by thread and by the system
# call it slept in: epoll_wait is a thread waiting on the sockets or the
# ring's notice, futex a lock, a condition variable or the ring's semaphore.
# The counts include discovery and the warm-up, a constant spread over N.
#
#   count_sleeps.sh BIN_DIR rt|blast SIZE N [taskset core list]
#
# rt: N round trips (plus 10 of warm-up), reliable keep-last, the ping side's
# application thread blocking until the echo's listener wakes it. blast: N
# samples, reliable keep-all, writer-only to reader-only, taking in a thread.
set -u

here=$(cd "$(dirname "$0")" && pwd)
if [ "${CORVANE_NETNS:-0}" != 1 ]; then
  exec "$here/../../tests/netns/run_in_netns.sh" bash "$0" "$@"
fi
if [ $# -lt 4 ] || { [ "$2" != rt ] && [ "$2" != blast ]; }; then
  echo "usage: count_sleeps.sh BIN_DIR rt|blast SIZE N [CORES]" >&2
  exit 2
fi
bindir=$1 kind=$2 size=$3 count=$4 cores=${5:-}
command -v perf >/dev/null || { echo "count_sleeps: perf is missing" >&2; exit 1; }
prefix=()
[ -n "$cores" ] && prefix=(taskset -c "$cores")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# In the background, $! is perf itself, which passes a SIGTERM on to the
# program and still writes what it recorded.
record() {
  local side=$1
  shift
  exec perf record -q -g -e sched:sched_switch -o "$work/$side.data" -- "${prefix[@]}" "$bindir/corvane_pingpong" "$@" \
    >"$work/$side.out" 2>&1
}

if [ "$kind" = rt ]; then
  sides=(ping pong)
  common=(--mode latency --sizes "$size" --qos reliable-keep-last)
  ( record pong pong "${common[@]}" ) &
  back=$!
  ( record ping ping "${common[@]}" --latency-samples "$count" --warmup 10 )
  wait $back
  units=$((count + 10))
  grep '^RESULT' "$work/ping.out"
else
  sides=(pub sub)
  common=(--sizes "$size" --qos reliable-keep-all --samples "$count")
  ( record sub sub --take thread "${common[@]}" ) &
  back=$!
  ( record pub pub "${common[@]}" ) &
  front=$!
  wait $back
  kill -TERM $front 2>/dev/null
  wait $front
  units=$count
  grep -h '^RESULT' "$work/sub.out" "$work/pub.out"
fi

for side in "${sides[@]}"; do
  echo "$side, per $([ "$kind" = rt ] && echo 'round trip' || echo sample) (over $units):"
  # A record: its header line (thread, event, prev_state), then the kernel
  # call chain, whose first system-call entry names the wait.
  perf script -i "$work/$side.data" -F comm,trace,ip,sym 2>/dev/null | awk -v units="$units" '
    function flush() {
      if (thread == "") return
      count[thread " " (state == "R" || state == "R+" ? "preempted" : "sleeps in " (wait == "" ? "?" : wait))]++
    }
    /prev_state=/ {
      flush()
      thread = $1; state = ""; wait = ""
      for (i = 2; i <= NF; i++) if ($i ~ /^prev_state=/) { state = $i; sub(/^prev_state=/, "", state) }
      next
    }
    wait == "" && $NF ~ /^(__x64_sys_|__ia32_sys_)/ { wait = $NF; sub(/^__(x64|ia32)_sys_/, "", wait) }
    END {
      flush()
      for (k in count) printf "  %7.2f  %s\n", count[k] / units, k
    }' | sort -k2
done
