#!/usr/bin/env bash
# Runs the ping-pong and blast of the library (corvane_pingpong, once per QoS
# variant) and of plain UDP (udp_pingpong, the physical limit) inside a
# private network namespace on loopback, and prints one table: per size and
# variant our round trips, samples/s, payload bits/s and lost samples, each
# with its ratio to the raw-UDP figure of the same size (latency: ours/raw,
# higher is slower; throughput: ours/raw, lower is slower); then the processor
# time each side spent per round trip, and what a participant with nothing to
# do costs over --idle-seconds (10).
#
#   run_bench.sh BIN_DIR [--sizes LIST] [--variants LIST] [--latency-samples N]
#                [--throughput-samples N] [--warmup N] [--depth N] [--timeout S]
#                [--loss-wait MS] [--repair-wait MS] [--run-limit S] [--idle-seconds S]
#                [--csv FILE] [--loss PERCENT]
#
# --loss PERCENT drops that share of the library's datagrams at random, with
# an nftables rule in the benchmark's own namespace (raw UDP runs lossless,
# as the limit). The reliable variants must then still deliver everything.
#
# BIN_DIR holds both programs (build/dev/bench/pingpong); nothing is built.
# Counts default per size and variant (BenchOptions.h); the defaults take a few
# minutes in all. Exits 1 when a program failed or left a figure out, or a
# sample came corrupt or out of order, or a reliable keep-all sample was lost.
set -u

here=$(cd "$(dirname "$0")" && pwd)
if [ "${CORVANE_NETNS:-0}" != 1 ]; then
  exec "$here/../../tests/netns/run_in_netns.sh" bash "$0" "$@"
fi

usage() {
  echo "usage: run_bench.sh BIN_DIR [--sizes LIST] [--variants LIST] [--latency-samples N]" \
       "[--throughput-samples N] [--warmup N] [--depth N] [--timeout S] [--loss-wait MS]" \
       "[--repair-wait MS] [--run-limit S] [--idle-seconds S] [--csv FILE] [--loss PERCENT]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
bindir=$1
shift
sizes=16,1024,65536,1048576
variants=reliable-keep-last,reliable-keep-all,best-effort
ping_only=()
both_sides=()
corvane_only=()
run_limit=900
idle_seconds=10
csv=
loss=0
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --sizes) sizes=$2 ;;
    --variants) variants=$2 ;;
    --latency-samples|--throughput-samples|--warmup) ping_only+=("$1" "$2") ;;
    --timeout|--loss-wait) both_sides+=("$1" "$2") ;;
    --depth|--repair-wait) corvane_only+=("$1" "$2") ;;
    --run-limit) run_limit=$2 ;;
    --idle-seconds) idle_seconds=$2 ;;
    --csv) csv=$2 ;;
    --loss) loss=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ "$run_limit" =~ ^[0-9]+$ ]] || usage
[[ "$idle_seconds" =~ ^[1-9][0-9]*$ ]] || usage
[[ "$loss" =~ ^[0-9]+$ ]] && [ "$loss" -le 99 ] || usage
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

work=$(mktemp -d)
pong_pid=
cleanup() {
  [ -n "$pong_pid" ] && kill "$pong_pid" 2>/dev/null
  [ "$loss" -gt 0 ] && nft delete table inet corvane_bench_loss 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
results=$work/results

# One pair: the pong side in the background, the ping side in front. Each is
# bounded by the run limit as well as by its own time-outs.
run_pair() {
  local name=$1 program=$2
  shift 2
  timeout -k 10 "$run_limit" "$bindir/$program" pong "${both_sides[@]}" "$@" >"$work/$name.pong" 2>&1 &
  pong_pid=$!
  timeout -k 10 "$run_limit" "$bindir/$program" ping --sizes "$sizes" "${ping_only[@]}" "${both_sides[@]}" "$@" \
    >"$work/$name.ping" 2>&1
  local ping_status=$?
  if [ $ping_status != 0 ]; then
    kill "$pong_pid" 2>/dev/null
  fi
  wait "$pong_pid"
  local pong_status=$?
  pong_pid=
  grep '^RESULT ' "$work/$name.ping" >>"$results"
  if [ $ping_status != 0 ] || [ $pong_status != 0 ]; then
    echo "run_bench: $name failed (ping side exit $ping_status, pong side exit $pong_status); their last words:" >&2
    tail -n 15 "$work/$name.ping" | sed 's/^/  [ping] /' >&2
    tail -n 15 "$work/$name.pong" | sed 's/^/  [pong] /' >&2
    failed=1
  fi
}

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo "Ping-pong and blast over loopback, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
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

: >"$results"
run_pair udp udp_pingpong
if [ "$loss" -gt 0 ]; then
  start_loss
  echo "Loss: $loss% of the library's UDP datagrams dropped at random on arrival (raw UDP ran without loss)."
  echo
fi
IFS=, read -r -a variant_list <<<"$variants"
for variant in "${variant_list[@]}"; do
  run_pair "$variant" corvane_pingpong --qos "$variant" "${corvane_only[@]}"
done

# A participant with nothing to do, alone in the namespace.
timeout -k 10 "$run_limit" "$bindir/corvane_pingpong" idle --idle-seconds "$idle_seconds" >"$work/idle" 2>&1
idle_status=$?
grep '^RESULT ' "$work/idle" >>"$results"
if [ $idle_status != 0 ]; then
  echo "run_bench: the idle participant failed (exit $idle_status); its last words:" >&2
  tail -n 15 "$work/idle" | sed 's/^/  [idle] /' >&2
  failed=1
fi

echo "Round trips in µs (min / median / p99), samples/s and payload Mbit/s of a blast, samples lost in it."
echo "Our figures are followed by their ratio to raw UDP of the same size (latency: ours/raw; throughput: ours/raw)."
echo "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
awk -v sizes="$sizes" -v variants="$variants" -v csv="$csv" '
function field(line, key,    n, parts, i, kv) {
  n = split(line, parts, " ")
  for (i = 2; i <= n; i++) {
    split(parts[i], kv, "=")
    if (kv[1] == key) return kv[2]
  }
  return ""
}
function sizeName(s) {
  if (s >= 1048576 && s % 1048576 == 0) return (s / 1048576) " MiB"
  if (s >= 1024 && s % 1024 == 0) return (s / 1024) " KiB"
  return s " B"
}
function ratio(ours, raw) {
  if (raw == "" || ours == "" || raw + 0 == 0) return "-"
  return sprintf("%.3gx", ours / raw)
}
function cell(ours, raw, format) {
  if (ours == "") return "missing"
  if (raw == "") return sprintf(format, ours)
  return sprintf(format " (%s)", ours, ratio(ours, raw))
}
{
  key = field($0, "impl") "/" field($0, "variant") "/" field($0, "size")
  mode = field($0, "mode")
  if (mode == "latency") {
    minUs[key] = field($0, "min_us"); medUs[key] = field($0, "median_us"); p99Us[key] = field($0, "p99_us")
    latLost[key] = field($0, "lost"); latCorrupt[key] = field($0, "corrupt")
    pingCpu[key] = field($0, "ping_cpu_us"); pongCpu[key] = field($0, "pong_cpu_us")
    pingSleeps[key] = field($0, "ping_sleeps"); pongSleeps[key] = field($0, "pong_sleeps")
  } else if (mode == "throughput") {
    rate[key] = field($0, "samples_per_s"); bitsPerS[key] = field($0, "bits_per_s"); bits[key] = bitsPerS[key] / 1e6
    lost[key] = field($0, "lost"); corrupt[key] = field($0, "corrupt"); misordered[key] = field($0, "misordered")
    sent[key] = field($0, "sent"); received[key] = field($0, "received")
  } else if (mode == "idle") {
    idleCpu = field($0, "cpu_percent"); idleSeconds = field($0, "seconds")
  }
}
END {
  ns = split(sizes, sizeList, ",")
  nv = split(variants, variantList, ",")
  row = "| %-7s | %-18s | %-18s | %-18s | %-18s | %-18s | %-18s | %-7s |\n"
  printf row, "size", "variant", "RTT min", "RTT median", "RTT p99", "samples/s", "Mbit/s", "lost"
  rule = "--------------------"
  printf "|%s|%s|%s|%s|%s|%s|%s|%s|\n", substr(rule, 1, 9), rule, rule, rule, rule, rule, rule, substr(rule, 1, 9)
  if (csv != "") print "impl,variant,size,min_us,median_us,p99_us,latency_lost,samples_per_s,bits_per_s,sent,received,lost,corrupt,misordered" > csv
  status = 0
  for (s = 1; s <= ns; s++) {
    raw = "udp/raw/" sizeList[s]
    for (v = 0; v <= nv; v++) {
      key = v == 0 ? raw : "corvane/" variantList[v] "/" sizeList[s]
      name = v == 0 ? "raw UDP" : variantList[v]
      r = v == 0 ? "" : raw
      printf row, sizeName(sizeList[s]), name,
        cell(minUs[key], r == "" ? "" : minUs[r], "%.1f"), cell(medUs[key], r == "" ? "" : medUs[r], "%.1f"),
        cell(p99Us[key], r == "" ? "" : p99Us[r], "%.1f"), cell(rate[key], r == "" ? "" : rate[r], "%.0f"),
        cell(bits[key], r == "" ? "" : bits[r], "%.1f"), lost[key] == "" ? "missing" : lost[key]
      if (csv != "") printf "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", v == 0 ? "udp" : "corvane", v == 0 ? "raw" : variantList[v], sizeList[s],
        minUs[key], medUs[key], p99Us[key], latLost[key], rate[key], bitsPerS[key], sent[key], received[key], lost[key], corrupt[key], misordered[key] > csv
      if (minUs[key] == "" || rate[key] == "") { status = 1; continue }
      if (corrupt[key] + latCorrupt[key] + misordered[key] > 0) {
        printf "run_bench: %s %s: %d corrupt and %d misordered samples\n", name, sizeName(sizeList[s]), corrupt[key] + latCorrupt[key], misordered[key] > "/dev/stderr"
        status = 1
      }
      if (v > 0 && variantList[v] ~ /^reliable/ && lost[key] > 0) {
        printf "run_bench: %s %s: %d of %d reliable samples lost\n", name, sizeName(sizeList[s]), lost[key], sent[key] > "/dev/stderr"
        if (variantList[v] == "reliable-keep-all") status = 1
      }
    }
  }
  printf "\nProcessor time per round trip in µs, ping side + pong side (sleeps per round trip, ping + pong).\n"
  cpuRow = "| %-7s | %-18s | %-26s | %-16s |\n"
  printf cpuRow, "size", "variant", "CPU µs per round trip", "sleeps"
  printf "|%s|%s|%s|%s|\n", substr(rule, 1, 9), rule, rule "--------", substr(rule, 1, 18)
  for (s = 1; s <= ns; s++) {
    raw = "udp/raw/" sizeList[s]
    for (v = 0; v <= nv; v++) {
      key = v == 0 ? raw : "corvane/" variantList[v] "/" sizeList[s]
      if (pingCpu[key] == "") continue
      total = pingCpu[key] + pongCpu[key]
      text = sprintf("%.1f + %.1f = %.1f", pingCpu[key], pongCpu[key], total)
      if (v > 0 && pingCpu[raw] != "") text = text " (" ratio(total, pingCpu[raw] + pongCpu[raw]) ")"
      printf cpuRow, sizeName(sizeList[s]), v == 0 ? "raw UDP" : variantList[v], text,
        sprintf("%.1f + %.1f", pingSleeps[key], pongSleeps[key])
    }
  }
  if (idleCpu == "") {
    print "run_bench: no figure of the idle participant" > "/dev/stderr"
    status = 1
  } else {
    printf "\nIdle participant: %.2f %% of one core over %.0f s.\n", idleCpu, idleSeconds
  }
  exit status
}' "$results" || failed=1
exit $failed
