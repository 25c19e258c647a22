# Sourced by the link benchmarks (bash): what a corvane_peer or ddsperf
# stream left in the folder that tests/netns/run_link_pair.sh --keep OUT kept.
#
# stream_outcome OUT LAUNCHER_LOG sets, in the caller's variables:
#   received  the samples the reader took (0 when it said nothing);
#   rate      samples/s from the first write to the last arrival, - unknown;
#   note      ok, or the first error either peer printed (spaces as _),
#             else the launcher's last line.
stream_outcome() {
  local out=$1 launcher_log=$2 start done_line last
  rate=-
  note=ok
  start=$(sed -n 's/^writing start_ns=\([0-9]*\).*/\1/p' "$out/a.out" 2>/dev/null | head -n 1)
  done_line=$(grep -m1 '^done received=' "$out/b.out" 2>/dev/null)
  received=$(sed -n 's/.* received=\([0-9]*\).*/\1/p' <<<"$done_line")
  received=${received:-0}
  last=$(sed -n 's/.* last_ns=\([0-9]*\).*/\1/p' <<<"$done_line")
  if [ -n "$start" ] && [ -n "$last" ] && [ "$received" -gt 0 ] && [ "$last" -gt "$start" ]; then
    rate=$(awk -v n="$received" -v a="$start" -v b="$last" 'BEGIN { printf "%.0f", n / ((b - a) / 1e9) }')
  fi
  if [ "$(cat "$out/a.status" 2>/dev/null)" != 0 ] || [ "$(cat "$out/b.status" 2>/dev/null)" != 0 ]; then
    note=$(grep -h '^error ' "$out/a.out" "$out/b.out" 2>/dev/null | head -n 1 | sed 's/^error //')
    [ -n "$note" ] || note=$(tail -n 1 "$launcher_log")
    note=${note// /_}
  fi
}

# ddsperf_outcome OUT prints "rate total lost note" of a ddsperf sub run kept
# in OUT: samples/s over the whole seconds in which samples arrived (-
# unknown), samples received, samples its subscriber counted lost, and ok or
# exit_<statuses>.
ddsperf_outcome() {
  local out=$1
  awk -v status="$(cat "$out/a.status" "$out/b.status" 2>/dev/null | tr '\n' ' ')" '
    $3 == "size" {
      for (i = 3; i < NF; i++) if ($i == "total") total = $(i + 1); else if ($i == "lost" && !seen) { lost = $(i + 1); seen = 1 }
      seen = 0
      if (total > 0 && first_t == "") { first_t = $2; first_total = total }
      if (total > last_total) { last_t = $2; last_total = total }
    }
    END {
      rate = "-"
      if (last_t > first_t) rate = sprintf("%.0f", (last_total - first_total) / (last_t - first_t))
      note = status == "0 0 " ? "ok" : "exit_" status
      gsub(/ +$/, "", note); gsub(/ /, "_", note)
      printf "%s %d %d %s", rate, last_total, lost, note
    }' "$out/b.out"
}
