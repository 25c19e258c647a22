#!/usr/bin/env bash
# One-way blasts across a clean Ethernet-sized link: a reliable keep-all
# writer (depth 64) writing as fast as write returns on one end of a veth
# pair with an MTU of 1,500 octets and no loss, and 1 or more readers, each a
# process of its own taking in its application thread, on the other end
# (tests/netns/run_link_pair.sh: each end a private network namespace of its
# own). The same plain program on this library (corvane_pingpong pub/sub)
# and on Cyclone DDS's C API (cyclone_blast), alternated --rounds times, this
# library first; prints per size and reader count the median rate of each
# and the range over the rounds, the ratio of the medians, lost samples, and
# the processor time per sample of the writer's process and of one reader's.
#
#   run_clean.sh BIN_DIR [--sizes LIST] [--readers LIST] [--rounds N]
#                [--mib M] [--mtu BYTES] [--run-limit S]
#
# BIN_DIR holds corvane_pingpong and cyclone_blast (build/rel/bench/pingpong);
# nothing is built. --sizes in octets (8192,65536,1048576); --readers
# (1,3); --rounds (3); each writer writes --mib MiB (128) of samples, at least
# 64; --mtu (1500); every stream ends within --run-limit seconds (60). Exits 1
# when a stream of this library lost or corrupted a sample or a side failed;
# a failed Cyclone run leaves its figure out and says so.
set -u

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: run_clean.sh BIN_DIR [--sizes LIST] [--readers LIST] [--rounds N] [--mib M] [--mtu BYTES] [--run-limit S]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
bindir=$1
shift
sizes=8192,65536,1048576
readers=1,3
rounds=3
mib=128
mtu=1500
run_limit=60
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --sizes) sizes=$2 ;;
    --readers) readers=$2 ;;
    --rounds) rounds=$2 ;;
    --mib) mib=$2 ;;
    --mtu) mtu=$2 ;;
    --run-limit) run_limit=$2 ;;
    *) usage ;;
  esac
  shift 2
done
for number in "$rounds" "$mib" "$mtu" "$run_limit"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || usage
done
[[ "$sizes" =~ ^[0-9]+(,[0-9]+)*$ ]] && [[ "$readers" =~ ^[1-9][0-9]?(,[1-9][0-9]?)*$ ]] || usage
launcher=$here/../../tests/netns/run_link_pair.sh
. "$here/../../tests/interop/peer_pair.sh"
[ -x "$bindir/corvane_pingpong" ] || { echo "run_clean: $bindir/corvane_pingpong is missing; build the project first" >&2; exit 1; }
have_cyclone=1
[ -x "$bindir/cyclone_blast" ] || have_cyclone=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=$work/results
: >"$results"
failed=0

# Side b's command: COUNT readers, each a process of its own, their output
# printed once all have ended; fails when one did.
readers_command=(bash -c 'dir=$1 count=$2; shift 2
  pids=()
  for i in $(seq 1 "$count"); do "$@" >"$dir/reader$i.out" 2>&1 & pids+=($!); done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  cat "$dir"/reader*.out
  exit $status' readers)

# stream IMPL SIZE COUNT ROUND: one blast; appends its RESULT lines, tagged,
# to the results.
stream() {
  local impl=$1 size=$2 count=$3 round=$4 samples=$5
  local out=$work/out dir=$work/readers
  rm -rf "$out" "$dir"
  mkdir -p "$dir"
  local writer reader
  if [ "$impl" = corvane ]; then
    local common=(--sizes "$size" --qos reliable-keep-all --depth 64 --throughput-samples "$samples" --timeout "$run_limit")
    writer=("$bindir/corvane_pingpong" pub "${common[@]}" --address 203.0.113.1 --readers "$count")
    reader=("$bindir/corvane_pingpong" sub "${common[@]}" --address 203.0.113.2 --take thread)
  else
    local common=(--size "$size" --samples "$samples" --timeout "$run_limit")
    writer=(env "CYCLONEDDS_URI=$(cyclone_uri linka)" "$bindir/cyclone_blast" pub "${common[@]}" --readers "$count")
    reader=(env "CYCLONEDDS_URI=$(cyclone_uri linkb)" "$bindir/cyclone_blast" sub "${common[@]}")
  fi
  bash "$launcher" --mtu "$mtu" --bound $((run_limit + 20)) --stop-a-after-b --keep "$out" \
    -- "${writer[@]}" -- "${readers_command[@]}" "$dir" "$count" "${reader[@]}" >"$work/launcher" 2>&1
  local status=$?
  grep -h '^RESULT ' "$out/a.out" "$out/b.out" 2>/dev/null |
    sed "s/^RESULT /RESULT impl_run=$impl readers=$count round=$round status=$status /" >>"$results"
  if [ $status != 0 ]; then
    echo "run_clean: $impl, $size octets, $count readers, round $round failed:" >&2
    tail -n 8 "$work/launcher" | sed 's/^/  /' >&2
    [ "$impl" = corvane ] && failed=1
  fi
}

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo "Reliable keep-all blasts across a clean veth pair (MTU $mtu, no loss), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ $have_cyclone = 1 ]; then
  echo "Reference: cyclone_blast on Cyclone DDS $(dpkg-query -W -f='${Version}' libddsc0debian 2>/dev/null || echo '(version unknown)')"
else
  echo "Reference: cyclone_blast was not built (no Cyclone DDS development files); its figures are left out."
fi
IFS=, read -r -a size_list <<<"$sizes"
IFS=, read -r -a reader_list <<<"$readers"
for size in "${size_list[@]}"; do
  samples=$((mib * 1048576 / size))
  [ "$samples" -ge 64 ] || samples=64
  for count in "${reader_list[@]}"; do
    for round in $(seq 1 "$rounds"); do
      stream corvane "$size" "$count" "$round" "$samples"
      [ $have_cyclone = 1 ] && stream cyclone "$size" "$count" "$round" "$samples"
    done
  done
done
echo "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

awk "$(cat "$here/../report_functions.awk")"'
function median(list, n,    i, j, t) {
  for (i = 1; i < n; i++) for (j = i; j > 0 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
  return n % 2 ? list[int(n / 2)] : (list[n / 2 - 1] + list[n / 2]) / 2
}
{
  impl = field($0, "impl_run"); key = field($0, "size") "/" field($0, "readers")
  run = impl "/" key "/" field($0, "round")
  if (!(key in seen)) { seen[key] = 1; order[++nk] = key }
  if (field($0, "mode") == "blast") {
    # A run counts at the rate of its slowest reader, and loses what any
    # reader missed.
    r = field($0, "samples_per_s") + 0
    if (!(run in rate) || r < rate[run]) rate[run] = r
    lost[impl "/" key] += field($0, "lost") + field($0, "corrupt") + field($0, "misordered")
    readerCpu[run] += field($0, "reader_cpu_us"); readerRuns[run]++
    runs[run] = 1
  } else if (field($0, "mode") == "blast-writer") {
    writerCpu[run] = field($0, "writer_cpu_us")
  }
}
END {
  row = "| %-7s | %-7s | %-30s | %-30s | %-6s | %-6s | %-22s | %-22s |\n"
  printf row, "size", "readers", "Corvane samples/s (range)", "Cyclone samples/s (range)", "ratio", "lost", "Corvane CPU µs/sample", "Cyclone CPU µs/sample"
  print "|---------|---------|--------------------------------|--------------------------------|--------|--------|------------------------|------------------------|"
  status = 0
  for (k = 1; k <= nk; k++) {
    key = order[k]
    for (i = 0; i < 2; i++) {
      impl = i == 0 ? "corvane" : "cyclone"
      n = 0; lo = ""; hi = ""; wsum = 0; rsum = 0
      for (run in runs) {
        if (index(run, impl "/" key "/") != 1) continue
        list[n++] = rate[run]
        lo = lo == "" || rate[run] < lo ? rate[run] : lo
        hi = hi == "" || rate[run] > hi ? rate[run] : hi
        wsum += writerCpu[run]; rsum += readerCpu[run] / readerRuns[run]
      }
      med[impl] = n ? median(list, n) : ""
      text[impl] = n ? sprintf("%.0f (%.0f-%.0f)", med[impl], lo, hi) : "-"
      cpuText[impl] = n ? sprintf("%.1f + %.1f", wsum / n, rsum / n) : "-"
    }
    split(key, parts, "/")
    ratio = med["corvane"] != "" && med["cyclone"] > 0 ? sprintf("%.2fx", med["corvane"] / med["cyclone"]) : "-"
    printf row, sizeName(parts[1]), parts[2], text["corvane"], text["cyclone"], ratio, lost["corvane/" key] + 0, cpuText["corvane"], cpuText["cyclone"]
    if (lost["corvane/" key] > 0) status = 1
  }
  print ""
  print "samples/s: samples one reader received / (its last arrival - the first write), the slowest reader of a run;"
  print "the median over the rounds and, in parentheses, the lowest and highest. ratio: Corvane / Cyclone of the"
  print "medians. lost: Corvane samples lost, corrupt or out of order over every round and reader. CPU: the writer"
  print "process + one reader process, per sample, means over the rounds."
  exit status
}' "$results" || failed=1
exit $failed
