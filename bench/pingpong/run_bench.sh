#!/usr/bin/env bash
# Measures the library as applications use it, beside ddsperf (Cyclone DDS's
# benchmark tool, package cyclonedds-tools) and plain UDP, in one private
# network namespace on loopback, and prints two tables with each figure's
# ratio to ddsperf's of the same case:
#
# - round trips (corvane_pingpong ping/pong, one sample in flight): the ping
#   side's application thread writes and blocks until the echo's listener
#   wakes it; and, labelled so, the next ping written from that listener;
#   against `ddsperf ping` / `ddsperf pong`. Median and p99 in µs, and the
#   processor time of both processes per round trip.
# - one-way blasts between fresh processes that hold only a writer
#   (corvane_pingpong pub) or only a reader (corvane_pingpong sub), the reader
#   taking in a thread of its own that its listener wakes, or in the listener;
#   against `ddsperf pub` / `ddsperf sub waitset|listener`, reliable keep-all.
#   Samples/s, lost samples, and the processor time of each process per
#   sample.
# - the same round trips and blasts with both processes pinned to one and to
#   two cores (taskset), the library with its default (no spinning) and with
#   its spins and polls on (CORVANE_SPIN=1), and ddsperf pinned alike.
# - one pattern on both libraries (cyclone_pingpong, built when Cyclone DDS's
#   development files are found): reliable keep-last 1, the ping side's
#   application thread writes and waits on a condition variable its listener
#   signals, the pong side answers from its listener; corvane_pingpong
#   --depth 1 against cyclone_pingpong, --compare-samples round trips each,
#   at --compare-sizes, unpinned and pinned alike. Median and p99. And the
#   one-way blast as a plain program writes it (cyclone_blast, built
#   alike): a reliable keep-all writer of depth 64 writing as fast as write
#   returns, its reader taking in its application thread; corvane_pingpong
#   pub/sub --depth 64 --take thread against cyclone_blast pub/sub, the
#   same number of samples, at --compare-sizes, unpinned and pinned alike.
# - raw UDP's round trip and one-datagram-per-sample blast (udp_pingpong),
#   the physical limit; raw UDP's round trip with the echo received by a
#   thread of its own that wakes the writing thread (the application-thread
#   pattern's limit); and a participant left idle for --idle-seconds.
#
#   run_bench.sh BIN_DIR [--sizes LIST] [--variants LIST] [--blast-variants LIST]
#                [--pinned CORES:CORES|none] [--pinned-sizes LIST] [--ddsperf-seconds S]
#                [--latency-samples N] [--throughput-samples N] [--warmup N] [--depth N]
#                [--timeout S] [--loss-wait MS] [--repair-wait MS] [--run-limit S]
#                [--idle-seconds S] [--csv FILE] [--loss PERCENT] [--round-trips yes|no]
#                [--compare-sizes LIST] [--compare-samples N] [--only-compare yes|no]
#
# Defaults: sizes 16,1024,65536; round-trip variants reliable-keep-last;
# blast variants reliable-keep-all; pinned to 0 and to 0-1 (taskset lists,
# colon-separated) at sizes 16,1024; ddsperf runs 5 s per case (at least 2:
# it reports once a second); the pattern on both libraries at 16,65536 with
# 5,000 round trips a row. The default run takes four to six minutes.
#
# ddsperf: installed with apt-get when missing; when it cannot be, the run
# goes on without it and says so (ratios then show "-").
#
# --loss PERCENT drops that share of the UDP datagrams of the library and of
# ddsperf at random, with an nftables rule in the benchmark's own namespace
# (raw UDP runs lossless, as the limit). The reliable variants must still
# deliver everything.
#
# --round-trips no leaves the round trips out (the library's and ddsperf's):
# the blasts alone, beside raw UDP's.
#
# --only-compare yes runs the patterns on both libraries alone (unpinned and
# at every --pinned core set) and nothing else: a few minutes.
#
# BIN_DIR holds both programs (build/dev/bench/pingpong); nothing is built.
# Exits 1 when a program failed or left a figure out, or a sample came
# corrupt or out of order, or a reliable keep-all sample was lost.
set -u

here=$(cd "$(dirname "$0")" && pwd)
if [ "${CORVANE_NETNS:-0}" != 1 ]; then
  # Outside the namespace, where the package mirror can be reached.
  if ! command -v ddsperf >/dev/null && command -v apt-get >/dev/null; then
    echo "run_bench: ddsperf is missing; installing cyclonedds-tools" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q cyclonedds-tools >/dev/null 2>&1 ||
      echo "run_bench: cyclonedds-tools could not be installed" >&2
  fi
  exec "$here/../../tests/netns/run_in_netns.sh" bash "$0" "$@"
fi

usage() {
  echo "usage: run_bench.sh BIN_DIR [--sizes LIST] [--variants LIST] [--blast-variants LIST]" \
       "[--pinned CORES:CORES|none] [--pinned-sizes LIST] [--ddsperf-seconds S] [--latency-samples N]" \
       "[--throughput-samples N] [--warmup N] [--depth N] [--timeout S] [--loss-wait MS]" \
       "[--repair-wait MS] [--run-limit S] [--idle-seconds S] [--csv FILE] [--loss PERCENT]" \
       "[--round-trips yes|no] [--compare-sizes LIST] [--compare-samples N] [--only-compare yes|no]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
bindir=$1
shift
sizes=16,1024,65536
variants=reliable-keep-last
blast_variants=reliable-keep-all
pinned=0:0-1
pinned_sizes=16,1024
dds_seconds=5
ping_only=()
both_sides=()
corvane_only=()
throughput_samples=()
run_limit=300
idle_seconds=10
csv=
loss=0
round_trips=yes
compare_sizes=16,65536
compare_samples=5000
compare_timeout=60
only_compare=no
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --sizes) sizes=$2 ;;
    --variants) variants=$2 ;;
    --blast-variants) blast_variants=$2 ;;
    --pinned) pinned=$2 ;;
    --pinned-sizes) pinned_sizes=$2 ;;
    --ddsperf-seconds) dds_seconds=$2 ;;
    --latency-samples|--warmup) ping_only+=("$1" "$2") ;;
    --throughput-samples) throughput_samples=(--throughput-samples "$2") ;;
    --timeout|--loss-wait) both_sides+=("$1" "$2"); [ "$1" = --timeout ] && compare_timeout=$2 ;;
    --depth|--repair-wait) corvane_only+=("$1" "$2") ;;
    --run-limit) run_limit=$2 ;;
    --idle-seconds) idle_seconds=$2 ;;
    --csv) csv=$2 ;;
    --loss) loss=$2 ;;
    --round-trips) round_trips=$2 ;;
    --compare-sizes) compare_sizes=$2 ;;
    --compare-samples) compare_samples=$2 ;;
    --only-compare) only_compare=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ "$run_limit" =~ ^[0-9]+$ ]] || usage
[[ "$idle_seconds" =~ ^[1-9][0-9]*$ ]] || usage
[[ "$dds_seconds" =~ ^[1-9][0-9]*$ ]] && [ "$dds_seconds" -ge 2 ] || usage
[[ "$loss" =~ ^[0-9]+$ ]] && [ "$loss" -le 99 ] || usage
[ "$round_trips" = yes ] || [ "$round_trips" = no ] || usage
[ "$only_compare" = yes ] || [ "$only_compare" = no ] || usage
[[ "$sizes" =~ ^[0-9]+(,[0-9]+)*$ ]] || usage
[[ "$pinned_sizes" =~ ^[0-9]+(,[0-9]+)*$ ]] || usage
[[ "$compare_sizes" =~ ^[0-9]+(,[0-9]+)*$ ]] || usage
[[ "$compare_samples" =~ ^[1-9][0-9]*$ ]] || usage
if [ "$loss" -gt 0 ] && ! command -v nft >/dev/null; then
  echo "run_bench: --loss needs nft (nftables); scripts/install-deps.sh installs it" >&2
  exit 1
fi
for program in corvane_pingpong udp_pingpong; do
  if [ ! -x "$bindir/$program" ]; then
    echo "run_bench: $bindir/$program is missing; build the project first" >&2
    exit 1
  fi
done
have_ddsperf=1
command -v ddsperf >/dev/null || have_ddsperf=0
have_cyclone=1
[ -x "$bindir/cyclone_pingpong" ] && [ -x "$bindir/cyclone_blast" ] || have_cyclone=0
core_sets=()
if [ "$pinned" != none ]; then
  IFS=: read -r -a core_sets <<<"$pinned"
  command -v taskset >/dev/null || { echo "run_bench: --pinned needs taskset (util-linux)" >&2; exit 1; }
fi

work=$(mktemp -d)
background=()
cleanup() {
  local pid
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; done
  [ "$loss" -gt 0 ] && nft delete table inet corvane_bench_loss 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
results=$work/results
: >"$results"
run_count=0

# Processor time (user + system, µs) of a command's whole process, written
# to FILE; the command's own output goes where the caller sends it.
timed() {
  local file=$1
  shift
  # times reports the children of the shell it runs in: not in a pipeline.
  ( "$@"; status=$?; times >"$file.times"; awk 'NR == 2 {
      split($1, u, /[ms]/); split($2, s, /[ms]/)
      printf "%.0f\n", ((u[1] * 60 + u[2]) + (s[1] * 60 + s[2])) * 1e6 }' "$file.times" >"$file"; exit $status )
}

# Appends the RESULT lines of FILE, tagged with the case and the case they
# are compared with.
collect() {
  local file=$1 case=$2 ref=$3
  grep '^RESULT ' "$file" | sed "s/^RESULT /RESULT case=$case ref=$ref /" >>"$results"
}

# last_words FILE...: the end of what each program printed, for a failure.
last_words() {
  local file
  for file in "$@"; do
    tail -n 12 "$file" | sed "s/^/  [$(basename "$file")] /" >&2
  done
}

complain() {
  local name=$1
  shift
  echo "run_bench: $name failed; its last words:" >&2
  last_words "$@"
  failed=1
}

# A reference run that fails leaves its figures out and says so; only the
# library's own runs decide the exit status (a smoke run on a loaded machine
# must not fail because ddsperf lost its peer).
complain_reference() {
  local name=$1
  shift
  echo "run_bench: $name failed; its figures are left out. Its last words:" >&2
  last_words "$@"
}

# run_pair NAME CASE REF PREFIX PROGRAM ARGS...: a ping/pong pair of PROGRAM,
# the pong side in the background; PREFIX (taskset and environment) goes
# before both.
run_pair() {
  local name=$1 case=$2 ref=$3 prefix=$4 program=$5
  shift 5
  timeout -k 10 "$run_limit" $prefix "$bindir/$program" pong "${both_sides[@]}" "$@" >"$work/$name.pong" 2>&1 &
  local pong_pid=$!
  background=("$pong_pid")
  timeout -k 10 "$run_limit" $prefix "$bindir/$program" ping "${ping_only[@]}" "${both_sides[@]}" "$@" \
    >"$work/$name.ping" 2>&1
  local ping_status=$?
  [ $ping_status = 0 ] || kill "$pong_pid" 2>/dev/null
  wait "$pong_pid"
  local pong_status=$?
  background=()
  collect "$work/$name.ping" "$case" "$ref"
  [ $ping_status = 0 ] && [ $pong_status = 0 ] || complain "$name" "$work/$name.ping" "$work/$name.pong"
}

# await_blast SUB_PID PUB_PID: a blast's writer runs until told to stop, so
# wait for the reader, then stop the writer; true when both ended well.
await_blast() {
  local sub_pid=$1 pub_pid=$2
  background=("$sub_pid" "$pub_pid")
  wait "$sub_pid"
  local sub_status=$?
  kill -TERM "$pub_pid" 2>/dev/null
  wait "$pub_pid"
  local pub_status=$?
  background=()
  [ $sub_status = 0 ] && [ $pub_status = 0 ]
}

# run_blast NAME CASE REF PREFIX SIZE VARIANT TAKE: fresh writer-only and
# reader-only processes; the writer is told to go once the reader is done.
run_blast() {
  local name=$1 case=$2 ref=$3 prefix=$4 size=$5 variant=$6 take=$7
  local common=(--sizes "$size" --qos "$variant" "${throughput_samples[@]}" "${both_sides[@]}" "${corvane_only[@]}")
  timeout -k 10 "$run_limit" $prefix "$bindir/corvane_pingpong" sub --take "$take" "${common[@]}" \
    >"$work/$name.sub" 2>&1 &
  local sub_pid=$!
  timeout -k 10 "$run_limit" $prefix "$bindir/corvane_pingpong" pub "${common[@]}" >"$work/$name.pub" 2>&1 &
  local pub_pid=$!
  await_blast "$sub_pid" "$pub_pid"
  local status=$?
  collect "$work/$name.sub" "$case" "$ref"
  collect "$work/$name.pub" "$case" "$ref"
  [ $status = 0 ] || complain "$name" "$work/$name.sub" "$work/$name.pub"
}

# compare_pair LABEL PREFIX: the one pattern on both libraries, Cyclone's
# first (the reference of the library's row), at --compare-sizes.
compare_pair() {
  local label=$1 prefix=$2
  local suffix=${label:+,$label}
  [ $have_cyclone = 1 ] || return 0
  local common=(--timeout "$compare_timeout")
  timeout -k 10 "$run_limit" $prefix "$bindir/cyclone_pingpong" pong "${common[@]}" >"$work/cyc-$label.pong" 2>&1 &
  local pong_pid=$!
  background=("$pong_pid")
  timeout -k 10 "$run_limit" $prefix "$bindir/cyclone_pingpong" ping "${common[@]}" --sizes "$compare_sizes" \
    --latency-samples "$compare_samples" >"$work/cyc-$label.ping" 2>&1
  local ping_status=$?
  [ $ping_status = 0 ] || kill "$pong_pid" 2>/dev/null
  wait "$pong_pid"
  local pong_status=$?
  background=()
  collect "$work/cyc-$label.ping" "cyclone-C-API$suffix" -
  [ $ping_status = 0 ] && [ $pong_status = 0 ] ||
    complain_reference "cyclone_pingpong${label:+ $label}" "$work/cyc-$label.ping" "$work/cyc-$label.pong"
  run_pair "cmp-$label" "reliable-keep-last-1,app-thread$suffix" "cyclone-C-API$suffix" "$prefix" corvane_pingpong \
    --mode latency --sizes "$compare_sizes" --qos reliable-keep-last --depth 1 --latency-samples "$compare_samples"
}

# compare_blast LABEL PREFIX: the plain blast on both libraries, Cyclone's
# first (the reference of the library's row), at each of --compare-sizes.
compare_blast() {
  local label=$1 prefix=$2
  local suffix=${label:+,$label}
  [ $have_cyclone = 1 ] || return 0
  local size samples
  IFS=, read -r -a compare_size_list <<<"$compare_sizes"
  for size in "${compare_size_list[@]}"; do
    samples=${throughput_samples[1]:-}
    [ -n "$samples" ] || samples=$([ "$size" -le 1024 ] && echo 100000 || { [ "$size" -le 65536 ] && echo 10000 || echo 500; })
    local name=cyc-blast-$label-$size
    timeout -k 10 "$run_limit" $prefix "$bindir/cyclone_blast" sub --size "$size" --samples "$samples" \
      --timeout "$compare_timeout" >"$work/$name.sub" 2>&1 &
    local sub_pid=$!
    timeout -k 10 "$run_limit" $prefix "$bindir/cyclone_blast" pub --size "$size" --samples "$samples" \
      --timeout "$compare_timeout" >"$work/$name.pub" 2>&1 &
    local pub_pid=$!
    await_blast "$sub_pid" "$pub_pid"
    local status=$?
    collect "$work/$name.sub" "cyclone-C-API-blast$suffix" -
    collect "$work/$name.pub" "cyclone-C-API-blast$suffix" -
    [ $status = 0 ] ||
      complain_reference "cyclone_blast${label:+ $label} $size" "$work/$name.sub" "$work/$name.pub"
    corvane_only_saved=("${corvane_only[@]}")
    corvane_only=(--depth 64)
    throughput_saved=("${throughput_samples[@]}")
    throughput_samples=(--throughput-samples "$samples")
    run_blast "cmp-blast-$label-$size" "reliable-keep-all,depth-64,take-in-thread$suffix" \
      "cyclone-C-API-blast$suffix" "$prefix" "$size" reliable-keep-all thread
    corvane_only=("${corvane_only_saved[@]}")
    throughput_samples=("${throughput_saved[@]}")
  done
}

# dds_two NAME PREFIX BACK FRONT BACK_ARGS... -- FRONT_ARGS...: two ddsperf
# processes, BACK in the background and FRONT in front, each bounded by the
# run limit; the output of each in $work/NAME.ROLE, its processor time in
# $work/NAME.ROLE.cpu, their exit statuses in back_status and front_status.
dds_two() {
  local name=$1 prefix=$2 back=$3 front=$4
  shift 4
  local back_args=()
  while [ "$1" != -- ]; do back_args+=("$1"); shift; done
  shift
  timed "$work/$name.$back.cpu" timeout -k 10 "$run_limit" $prefix ddsperf "${back_args[@]}" \
    >"$work/$name.$back" 2>&1 &
  local back_pid=$!
  background=("$back_pid")
  timed "$work/$name.$front.cpu" timeout -k 10 "$run_limit" $prefix ddsperf "$@" >"$work/$name.$front" 2>&1
  front_status=$?
  wait "$back_pid"
  back_status=$?
  background=()
}

# dds_pair NAME CASE PREFIX SIZE: ddsperf's ping and pong for --ddsperf-seconds.
# Its per-second lines give the round trips' medians and counts; the median
# of those medians stands for the run. Processor time is that of both whole
# processes, start-up and discovery included, per round trip.
dds_pair() {
  local name=$1 case=$2 prefix=$3 size=$4
  [ $have_ddsperf = 1 ] || return 0
  dds_two "$name" "$prefix" pong ping -D $((dds_seconds + 1)) pong -- -D "$dds_seconds" ping size "$size"
  local ping_status=$front_status pong_status=$back_status
  awk -v size="$size" -v case="$case" -v pingCpu="$(cat "$work/$name.ping.cpu" 2>/dev/null)" \
      -v pongCpu="$(cat "$work/$name.pong.cpu" 2>/dev/null)" '
    function us(text) { sub(/us$/, "", text); return text + 0 }
    BEGIN { n = 0 }
    / cnt / {
      for (i = 1; i < NF; i++) {
        if ($i == "50%") median[n] = us($(i + 1))
        if ($i == "99%") p99[n] = us($(i + 1))
        if ($i == "min") low = (n == 0 || us($(i + 1)) < low) ? us($(i + 1)) : low
        if ($i == "cnt") count += $(i + 1)
      }
      n++
    }
    function middle(values, count,    i, j, t) {
      for (i = 1; i < count; i++) for (j = i; j > 0 && values[j - 1] > values[j]; j--) { t = values[j]; values[j] = values[j - 1]; values[j - 1] = t }
      return count % 2 ? values[int(count / 2)] : (values[count / 2 - 1] + values[count / 2]) / 2
    }
    END {
      if (n == 0 || count == 0) exit 1
      printf "RESULT case=%s ref= impl=ddsperf variant=reliable-keep-last size=%d mode=latency samples=%d lost=0 corrupt=0 min_us=%.1f median_us=%.1f p99_us=%.1f ping_cpu_us=%.1f pong_cpu_us=%.1f ping_sleeps= pong_sleeps=\n",
        case, size, count, low, middle(median, n), middle(p99, n), pingCpu / count, pongCpu / count
    }' "$work/$name.ping" >>"$results" || ping_status=1
  [ $ping_status = 0 ] && [ $pong_status = 0 ] || complain_reference "$name (ddsperf)" "$work/$name.ping" "$work/$name.pong"
}

# dds_blast NAME CASE PREFIX SIZE TAKE: ddsperf pub (as fast as it can) and
# sub, reliable keep-all. The rate is the mean of the per-second rates
# without the first and last second (start and end are partial).
dds_blast() {
  local name=$1 case=$2 prefix=$3 size=$4 take=$5
  [ $have_ddsperf = 1 ] || return 0
  dds_two "$name" "$prefix" sub pub -D $((dds_seconds + 2)) -k all sub "$take" -- \
    -D "$dds_seconds" -k all pub size "$size"
  local pub_status=$front_status sub_status=$back_status
  awk -v size="$size" -v case="$case" -v pubCpu="$(cat "$work/$name.pub.cpu" 2>/dev/null)" \
      -v subCpu="$(cat "$work/$name.sub.cpu" 2>/dev/null)" '
    BEGIN { n = 0 }
    / total / && / rate / {
      for (i = 1; i < NF; i++) {
        if ($i == "total") total = $(i + 1)
        if ($i == "lost" && !seenLost) { lost = $(i + 1); seenLost = 1 }
        if ($i == "delta") delta = $(i + 1)
        if ($i == "rate") r = $(i + 1) * 1000
      }
      seenLost = 0
      if (delta > 0) rates[n++] = r
    }
    END {
      if (n == 0 || total == 0) exit 1
      first = n >= 3 ? 1 : 0; last = n >= 3 ? n - 2 : n - 1
      for (i = first; i <= last; i++) sum += rates[i]
      rate = sum / (last - first + 1)
      printf "RESULT case=%s ref= impl=ddsperf variant=reliable-keep-all size=%d mode=blast sent=%d received=%d lost=%d corrupt=0 misordered=0 seconds= samples_per_s=%.0f bits_per_s=%.0f reader_cpu_us=%.2f reader_sleeps=\n",
        case, size, total + lost, total, lost, rate, rate * size * 8, subCpu / total
      printf "RESULT case=%s ref= impl=ddsperf variant=reliable-keep-all size=%d mode=blast-writer samples=%d writer_cpu_us=%.2f writer_sleeps=\n",
        case, size, total + lost, pubCpu / total
    }' "$work/$name.sub" >>"$results" || sub_status=1
  [ $pub_status = 0 ] && [ $sub_status = 0 ] || complain_reference "$name (ddsperf)" "$work/$name.pub" "$work/$name.sub"
}

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo "Round trips and blasts over loopback, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ $have_cyclone = 0 ]; then
  echo "Reference: cyclone_pingpong was not built (no Cyclone DDS development files); its rows are left out."
fi
if [ $have_ddsperf = 1 ]; then
  echo "Reference: $(dpkg-query -W -f='${Package} ${Version}' cyclonedds-tools 2>/dev/null || echo ddsperf)"
else
  echo "Reference: ddsperf is not installed and could not be; the run goes on without it."
fi
echo

# Drops LOSS percent of the UDP datagrams arriving in this namespace, chosen
# at random, on the way in (the sender's send succeeds, as on a lossy path).
start_loss() {
  nft -f - <<NFT || { echo "run_bench: the nftables loss rule could not be set" >&2; exit 1; }
table inet corvane_bench_loss {
  chain input {
    type filter hook input priority 0; policy accept;
    meta l4proto udp numgen random mod 100 < $loss drop
  }
}
NFT
}

IFS=, read -r -a size_list <<<"$sizes"
IFS=, read -r -a pinned_size_list <<<"$pinned_sizes"
IFS=, read -r -a variant_list <<<"$variants"
IFS=, read -r -a blast_variant_list <<<"$blast_variants"

if [ "$only_compare" = yes ]; then
  compare_pair "" ""
  compare_blast "" ""
  for cores in "${core_sets[@]}"; do
    compare_pair "cpus-$cores" "taskset -c $cores"
    compare_blast "cpus-$cores" "taskset -c $cores"
  done
else
  run_pair udp raw-UDP - "" udp_pingpong --sizes "$sizes" "${throughput_samples[@]}"
  if [ "$round_trips" = yes ]; then
    run_pair udp-handoff "raw-UDP,echo-wakes-writer" ddsperf "" udp_pingpong --mode latency --sizes "$sizes" \
      --echo-wakes-writer yes
  fi
  if [ "$loss" -gt 0 ]; then
    start_loss
    echo "Loss: $loss% of the UDP datagrams dropped at random on arrival (raw UDP ran without loss)."
    echo
  fi

  # Unpinned round trips.
  if [ "$round_trips" = yes ]; then
    for size in "${size_list[@]}"; do
      dds_pair "dds-rt-$size" ddsperf "" "$size"
    done
    for variant in "${variant_list[@]}"; do
      run_pair "rt-$variant" "$variant" ddsperf "" corvane_pingpong --mode latency --sizes "$sizes" \
        --qos "$variant" "${corvane_only[@]}"
    done
    run_pair rt-listener "reliable-keep-last,ping-from-listener" ddsperf "" corvane_pingpong --mode latency \
      --sizes "$sizes" --qos reliable-keep-last --ping-from listener "${corvane_only[@]}"
    compare_pair "" ""
  fi

  # Unpinned blasts.
  for size in "${size_list[@]}"; do
    for take in thread listener; do
      dds_take=$([ $take = thread ] && echo waitset || echo listener)
      dds_blast "dds-blast-$take-$size" "ddsperf-$dds_take" "" "$size" "$dds_take"
      for variant in "${blast_variant_list[@]}"; do
        run_blast "blast-$variant-$take-$size" "$variant,take-in-$take" "ddsperf-$dds_take" "" "$size" "$variant" "$take"
      done
    done
  done
  compare_blast "" ""

  # Pinned: both processes on the same cores.
  for cores in "${core_sets[@]}"; do
    prefix="taskset -c $cores"
    label="cpus-$cores"
    if [ "$round_trips" = yes ]; then
      for size in "${pinned_size_list[@]}"; do
        dds_pair "dds-rt-$label-$size" "ddsperf,$label" "$prefix" "$size"
      done
      run_pair "rt-$label" "reliable-keep-last,$label" "ddsperf,$label" "$prefix" corvane_pingpong --mode latency \
        --sizes "$pinned_sizes" --qos reliable-keep-last "${corvane_only[@]}"
      run_pair "rt-$label-spin" "reliable-keep-last,$label,spin-on" "ddsperf,$label" "env CORVANE_SPIN=1 $prefix" \
        corvane_pingpong --mode latency --sizes "$pinned_sizes" --qos reliable-keep-last "${corvane_only[@]}"
      compare_pair "$label" "$prefix"
    fi
    compare_blast "$label" "$prefix"
    for size in "${pinned_size_list[@]}"; do
      dds_blast "dds-blast-$label-$size" "ddsperf-waitset,$label" "$prefix" "$size" waitset
      run_blast "blast-$label-$size" "reliable-keep-all,$label" "ddsperf-waitset,$label" "$prefix" "$size" \
        reliable-keep-all thread
      run_blast "blast-$label-spin-$size" "reliable-keep-all,$label,spin-on" "ddsperf-waitset,$label" \
        "env CORVANE_SPIN=1 $prefix" "$size" reliable-keep-all thread
    done
  done

  # A participant with nothing to do, alone in the namespace.
  timeout -k 10 "$run_limit" "$bindir/corvane_pingpong" idle --idle-seconds "$idle_seconds" >"$work/idle" 2>&1 ||
    complain "the idle participant" "$work/idle"
  collect "$work/idle" idle -
fi

echo "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
awk -v csv="$csv" -v onlyCompare="$only_compare" "$(cat "$here/../report_functions.awk")"'
function ratio(ours, ref) {
  if (ref == "" || ours == "" || ref + 0 == 0) return "-"
  return sprintf("%.2fx", ours / ref)
}
function cell(value, ref, format) {
  if (value == "") return "missing"
  return sprintf(format " (%s)", value, ratio(value, ref))
}
function remember(list, count, name,    i) {
  for (i = 0; i < count; i++) if (list[i] == name) return count
  list[count] = name
  return count + 1
}
BEGIN { nl = 0; nb = 0; ns = 0 }
{
  c = field($0, "case"); size = field($0, "size"); mode = field($0, "mode")
  key = c "/" size
  if (mode == "latency") {
    nl = remember(latencyCases, nl, c)
    ref[key] = field($0, "ref")
    medUs[key] = field($0, "median_us"); p99Us[key] = field($0, "p99_us")
    rtCpu[key] = field($0, "ping_cpu_us") + field($0, "pong_cpu_us")
    rtCpuText[key] = sprintf("%.1f + %.1f", field($0, "ping_cpu_us"), field($0, "pong_cpu_us"))
    sizeSeen[size] = 1
  } else if (mode == "throughput") {
    rawRate[size] = field($0, "samples_per_s")
  } else if (mode == "blast") {
    nb = remember(blastCases, nb, c)
    ref[key] = field($0, "ref")
    rate[key] = field($0, "samples_per_s"); lost[key] = field($0, "lost"); sent[key] = field($0, "sent")
    bad[key] = field($0, "corrupt") + field($0, "misordered")
    readerCpu[key] = field($0, "reader_cpu_us")
    variant[key] = field($0, "variant")
    sizeSeen[size] = 1
  } else if (mode == "blast-writer") {
    writerCpu[key] = field($0, "writer_cpu_us")
  } else if (mode == "idle") {
    idleCpu = field($0, "cpu_percent"); idleSeconds = field($0, "seconds")
  }
}
END {
  for (s in sizeSeen) sizeList[ns++] = s + 0
  for (i = 1; i < ns; i++) for (j = i; j > 0 && sizeList[j - 1] > sizeList[j]; j--) { t = sizeList[j]; sizeList[j] = sizeList[j - 1]; sizeList[j - 1] = t }
  status = 0
  print "Round trips: median and p99 in µs; processor time per round trip in µs, ping process + pong process."
  if (onlyCompare == "yes") {
    print "In parentheses: the ratio to cyclone-C-API of the same size pinned alike (lower is better)."
  } else {
    print "In parentheses: the ratio to ddsperf of the same size pinned alike (lower is better); ddsperf'"'"'s median and"
    print "p99 are the medians of its per-second figures, its processor time that of its whole processes; the"
    print "app-thread rows are compared with cyclone-C-API instead."
  }
  print ""
  row = "| %-7s | %-45s | %-16s | %-16s | %-28s |\n"
  printf row, "size", "case", "RTT median", "RTT p99", "CPU µs per round trip"
  print "|---------|-----------------------------------------------|------------------|------------------|------------------------------|"
  if (csv != "") print "case,size,mode,median_us,p99_us,cpu_us,samples_per_s,lost,writer_cpu_us,reader_cpu_us" > csv
  for (s = 0; s < ns; s++) {
    for (c = 0; c < nl; c++) {
      key = latencyCases[c] "/" sizeList[s]
      if (medUs[key] == "") continue
      r = ref[key] == "-" || ref[key] == "" ? "" : ref[key] "/" sizeList[s]
      printf row, sizeName(sizeList[s]), latencyCases[c], cell(medUs[key], medUs[r], "%.1f"), cell(p99Us[key], p99Us[r], "%.1f"),
        rtCpuText[key] " = " sprintf("%.1f", rtCpu[key]) " (" ratio(rtCpu[key], rtCpu[r]) ")"
      if (csv != "") printf "\"%s\",%s,latency,%s,%s,%.1f,,,,\n", latencyCases[c], sizeList[s], medUs[key], p99Us[key], rtCpu[key] > csv
    }
  }
  print ""
  print "Blasts, one writer-only process to one reader-only process: samples/s (ratio to the reference; higher is"
  print "better; for raw UDP one datagram per sample), lost samples, processor time per sample in µs, writer process"
  print "+ reader process (ratio to the reference; lower is better)."
  print ""
  row = "| %-7s | %-45s | %-18s | %-8s | %-9s | %-28s |\n"
  printf row, "size", "case", "samples/s", "vs UDP", "lost", "CPU µs per sample"
  print "|---------|-----------------------------------------------|--------------------|----------|-----------|------------------------------|"
  for (s = 0; s < ns; s++) {
    if (rawRate[sizeList[s]] != "") printf row, sizeName(sizeList[s]), "raw-UDP", sprintf("%.0f", rawRate[sizeList[s]]), "1", "-", "-"
    if (csv != "" && rawRate[sizeList[s]] != "") printf "\"raw-UDP\",%s,blast,,,,%.0f,,,\n", sizeList[s], rawRate[sizeList[s]] > csv
    for (c = 0; c < nb; c++) {
      key = blastCases[c] "/" sizeList[s]
      if (rate[key] == "") continue
      r = ref[key] == "-" || ref[key] == "" ? "" : ref[key] "/" sizeList[s]
      total = writerCpu[key] + readerCpu[key]
      refTotal = r == "" || rate[r] == "" ? "" : writerCpu[r] + readerCpu[r]
      printf row, sizeName(sizeList[s]), blastCases[c], cell(rate[key], rate[r], "%.0f"), ratio(rate[key], rawRate[sizeList[s]]),
        lost[key], sprintf("%.2f + %.2f = %.2f (%s)", writerCpu[key], readerCpu[key], total, ratio(total, refTotal))
      if (csv != "") printf "\"%s\",%s,blast,,,,%s,%s,%s,%s\n", blastCases[c], sizeList[s], rate[key], lost[key], writerCpu[key], readerCpu[key] > csv
      if (bad[key] > 0) {
        printf "run_bench: %s %s: %d corrupt or misordered samples\n", blastCases[c], sizeName(sizeList[s]), bad[key] > "/dev/stderr"
        status = 1
      }
      if (variant[key] == "reliable-keep-all" && lost[key] > 0) {
        printf "run_bench: %s %s: %d of %d reliable keep-all samples lost\n", blastCases[c], sizeName(sizeList[s]), lost[key], sent[key] > "/dev/stderr"
        status = 1
      }
    }
  }
  if (onlyCompare == "yes") exit status
  if (idleCpu == "") {
    print "run_bench: no figure of the idle participant" > "/dev/stderr"
    status = 1
  } else {
    printf "\nIdle participant: %.2f %% of one core over %.0f s.\n", idleCpu, idleSeconds
  }
  exit status
}' "$results" || failed=1
exit $failed
