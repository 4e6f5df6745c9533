#!/usr/bin/env bash
# Reprojection the certified way against every point through PROJ
# (TESSVANE_EXACT_CRS=1) and against a turn-and-shift of the same file,
# LAS to LAS, on RECORDS points of a 1 km tile of UTM zone 17N (mklas's
# points, LAS 1.4 format 6, 0.01 m): interleaved rounds, medians of the
# wall time and the largest peak resident memory. The goal: the certified
# reprojection within twice the turn-and-shift's time. Each reprojection's
# report says how many points PROJ evaluated one by one.
#
#   bench/fast_crs_benchmark.sh [BUILD_DIR [WORK_DIR [RECORDS [RUNS]]]]
#
# Defaults: build, BUILD_DIR/bench-data, 10000000 records, 5 runs.
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
bench_arguments 5 "$@"
bench_build tessvane-move mklas
export PROJ_NETWORK=OFF

input="$work/fast_crs_$records.las"
output="$work/fast_crs_out.las"
[ -s "$input" ] || "$build/mklas" "$input" "$records" 6 4 >/dev/null

for target in EPSG:4326 EPSG:3857; do
  move=("$build/tessvane-move" -q --from-crs=EPSG:32617 --to-crs="$target" "$input")
  cmd_fast() { rm -f "$output"; timed "${move[@]}" -o "$output"; }
  cmd_exact() { rm -f "$output"; timed env TESSVANE_EXACT_CRS=1 "${move[@]}" -o "$output"; }
  cmd_turn() { rm -f "$output"; timed "$build/tessvane-move" -q -r 30 -c 500500,4000500 -t 1,2,3 -o "$output" "$input"; }
  interleave fast exact turn

  rm -f "$output"
  "${move[@]}" -o "$output" --report "$work/fast_crs_report.json" >/dev/null 2>&1
  through=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["files"][0]["reprojection"]; print(r["path"], r["exact_points"])' \
    "$work/fast_crs_report.json")

  echo "EPSG:32617 -> $target, $records points, $runs interleaved rounds"
  report fast "reprojection, certified ($through through PROJ)"
  report exact "reprojection, every point through PROJ"
  report turn "turn and shift (-r 30 -t 1,2,3)"
  echo "  certified / turn-and-shift: $(ratio "$wall_fast" "$wall_turn")   exact / certified: $(ratio "$wall_exact" "$wall_fast")"
  rm -f "$output"
done
