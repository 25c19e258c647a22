#!/usr/bin/env bash
# What creating a writer costs in a participant that holds 100, 1,000 and
# 4,000 of them: writer_creation once per count, each in a private network
# namespace of its own, --runs times in turn (100, 1000, 4000, 100, ...), then
# the median of each count's runs of each figure (see writer_creation.cpp).
#
#   run_creation.sh BIN_DIR [--counts LIST] [--runs N]
#
# BIN_DIR holds writer_creation (build/rel/bench/creation); nothing is built.
set -u -o pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: run_creation.sh BIN_DIR [--counts LIST] [--runs N]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
bindir=$1
shift
counts=100,1000,4000
runs=3
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --counts) counts=$2 ;;
    --runs) runs=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
[[ "$counts" =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] || usage
program="$bindir/writer_creation"
[ -x "$program" ] || { echo "run_creation: $program is missing; build first" >&2; exit 1; }

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for ((run = 1; run <= runs; ++run)); do
  for count in ${counts//,/ }; do
    # The library's own console lines are left out.
    line=$("$here/../../tests/netns/run_in_netns.sh" "$program" "$count" | grep '^writers ')
    [ $? -eq 0 ] && [ -n "$line" ] || {
      echo "run_creation: writer_creation $count failed" >&2
      exit 1
    }
    echo "run $run: $line"
    echo "$line" >>"$results"
  done
done

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo
printf '%8s %10s %18s %20s\n' writers "mean µs" "last tenth µs" "last tenth median"
for count in ${counts//,/ }; do
  mean=$(awk -v n="$count" '$2 == n { print $4 }' "$results" | median)
  last=$(awk -v n="$count" '$2 == n { print $6 }' "$results" | median)
  lastMedian=$(awk -v n="$count" '$2 == n { print $8 }' "$results" | median)
  printf '%8s %10s %18s %20s\n' "$count" "$mean" "$last" "$lastMedian"
done
