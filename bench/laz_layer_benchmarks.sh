#!/usr/bin/env bash
# LAZ -> LAZ turns of point formats 6, 7, 8 and 10 by layers (only the
# coordinate and wave packet layers coded anew) against the full path
# (TESSVANE_FULL_LAZ_PATH=1: every layer decoded and coded again), in the
# same interleaved runs. The inputs are the real LAS 1.4 samples of each
# format tiled into RECORDS records (fixtures/tile_las.cpp: copies shifted
# east and north, flown later), compressed by tessvane-move. Prints medians,
# points per second, the speed-up and peak memory; checks that both paths
# wrote the same bytes.
#
#   bench/laz_layer_benchmarks.sh [BUILD_DIR [WORK_DIR [RECORDS [RUNS]]]]
#
# Defaults: build, BUILD_DIR/bench-data, 10000000 records, 5 runs; the
# samples from LAS_SAMPLE_DIR/../las14 (default /work/shared/data/las14).
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
bench_arguments 5 "$@"
samples="${LAS_SAMPLE_DIR:-/work/shared/data/las}/../las14"
bench_build tessvane-move tile_las
move="$build/tessvane-move"
turn=(-r 30 -c 640000,850000 -t 10,20,0)

echo "LAZ -> LAZ turn by layers against the full path: $records records, $runs interleaved runs, files in $work"
echo "machine: $(nproc) cores, $(uname -srm)"
for format in 6 7 8 10; do
  las="$work/layers-f$format.las"
  laz="$work/layers-f$format.laz"
  if [ ! -s "$laz" ] || [ "$(cat "$laz.records" 2>/dev/null)" != "$records" ]; then
    "$build/tile_las" "$samples/autzen_v1.4_f$format.las" "$las" "$records"
    rm -f "$laz"
    "$move" -o "$laz" "$las"
    rm -f "$las"
    echo "$records" >"$laz.records"
  fi
  cat "$laz" >/dev/null
  eval "cmd_layers() { rm -f '$work/l.laz'; timed '$move' ${turn[*]} -o '$work/l.laz' '$laz'; }"
  eval "cmd_full() { rm -f '$work/f.laz'; timed env TESSVANE_FULL_LAZ_PATH=1 '$move' ${turn[*]} -o '$work/f.laz' '$laz'; }"
  interleave layers full
  cmp -s "$work/l.laz" "$work/f.laz" || { echo "format $format: the two paths wrote different bytes" >&2; exit 1; }
  echo "point format $format ($(du -m "$laz" | cut -f1) MB of LAZ):"
  report layers "LAZ -> LAZ turn, by layers"
  report full "LAZ -> LAZ turn, full path"
  echo "  by layers: $(rate "$records" "$wall_layers") M points/s, full: $(rate "$records" "$wall_full") M points/s, speed-up $(ratio "$wall_full" "$wall_layers")x"
done
rm -f "$work/l.laz" "$work/f.laz"
