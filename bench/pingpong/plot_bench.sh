#!/usr/bin/env bash
# Draws the figures of one run_bench.sh run (its --csv file) as a PNG of two
# panels against the sample size: the median round trip (µs) and the
# reliable keep-all blast rate (samples/s, unpinned), each for this library,
# ddsperf and raw UDP. Needs gnuplot.
#
#   plot_bench.sh CSV PNG [TITLE]
set -euo pipefail

[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: plot_bench.sh CSV PNG [TITLE]" >&2; exit 2; }
csv=$1
png=$2
title=${3:-}
command -v gnuplot >/dev/null || { echo "plot_bench: gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 1; }
[ -r "$csv" ] || { echo "plot_bench: cannot read $csv" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One file per series: "size value" lines, sorted by size. The case names
# hold commas, so the quoted first field is split off by hand.
awk -v dir="$work" '
  NR == 1 { next }
  {
    if (substr($0, 1, 1) != "\"") next
    end = index(substr($0, 2), "\"")
    name = substr($0, 2, end - 1)
    n = split(substr($0, end + 3), f, ",")
    size = f[1]; mode = f[2]
    if (mode == "latency" && f[3] != "") series = "rt_" name; else if (mode == "blast" && f[6] != "") series = "blast_" name; else next
    gsub(/[^A-Za-z0-9_-]/, "_", series)
    print size, (mode == "latency" ? f[3] : f[6]) > (dir "/" series ".dat")
  }' "$csv"
for file in "$work"/*.dat; do
  sort -n -o "$file" "$file"
done

# plot_line FILE TITLE STYLE: one gnuplot plot element when the series exists.
plot_line() {
  [ -s "$work/$1.dat" ] && printf '"%s" using 1:2 with linespoints title "%s" %s, ' "$work/$1.dat" "$2" "$3"
  return 0
}
rt=$(plot_line rt_reliable-keep-last "Corvane, reply awaited by the writing thread" "lc rgb '#1f5fbf' pt 7"
     plot_line rt_reliable-keep-last_ping-from-listener "Corvane, next ping from the listener" "lc rgb '#1f5fbf' dt 2 pt 6"
     plot_line rt_ddsperf "ddsperf (Cyclone DDS)" "lc rgb '#d0402a' pt 5"
     plot_line rt_raw-UDP "raw UDP" "lc rgb '#555555' pt 9")
blast=$(plot_line blast_reliable-keep-all_take-in-thread "Corvane, take in a thread" "lc rgb '#1f5fbf' pt 7"
        plot_line blast_reliable-keep-all_take-in-listener "Corvane, take in the listener" "lc rgb '#1f5fbf' dt 2 pt 6"
        plot_line blast_ddsperf-waitset "ddsperf, waitset" "lc rgb '#d0402a' pt 5"
        plot_line blast_ddsperf-listener "ddsperf, listener" "lc rgb '#d0402a' dt 2 pt 4"
        plot_line blast_raw-UDP "raw UDP, a datagram per sample" "lc rgb '#555555' pt 9")
[ -n "$rt" ] || [ -n "$blast" ] || { echo "plot_bench: $csv holds no round trip or blast figures" >&2; exit 1; }

gnuplot <<GNUPLOT
set terminal pngcairo size 1400,560 font "sans,11" linewidth 1.5 noenhanced
set output "$png"
set datafile separator " "
set multiplot layout 1,2 title "$title"
set logscale xy
set grid xtics ytics mytics
set xlabel "sample size (bytes)"
set xtics ("16" 16, "64" 64, "256" 256, "1 Ki" 1024, "4 Ki" 4096, "16 Ki" 16384, "64 Ki" 65536, "256 Ki" 262144, "1 Mi" 1048576)
set key top left box opaque
set title "Round trip, median (µs; lower is better)"
set ylabel "µs"
${rt:+plot ${rt%, }}
set title "Reliable keep-all blast (samples/s; higher is better)"
set ylabel "samples/s"
set key bottom left box opaque
set format y "%.0s%c"
${blast:+plot ${blast%, }}
unset multiplot
GNUPLOT
echo "plot_bench: wrote $png"
