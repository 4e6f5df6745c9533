#!/usr/bin/env bash
# Reprojection the certified way against every point through PROJ
# (TESSVANE_EXACT_CRS=1) and against a turn-and-shift of the same file,
# LAS to LAS, on RECORDS points of a 1 km tile of UTM zone 17N (mklas's
# points, LAS 1.4 format 6, 0.01 m): interleaved rounds, medians of the
# wall time and the largest peak resident memory. The goal: the certified
# reprojection within twice the turn-and-shift's time, and at least six
# times faster than a laspy + pyproj script doing the same (read the file,
# transform its coordinates, write it), whose laspy and pyproj are installed
# from PyPI into a virtual environment in WORK_DIR. Each reprojection's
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

venv="$work/crs-venv"
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/pip" install --disable-pip-version-check -q "laspy==2.7.0" "pyproj==3.7.2"
fi
script="$work/reproject_with_laspy.py"
cat >"$script" <<'EOF'
# What a user writes without tessvane-move: read, reproject, write.
import sys, numpy as np, laspy, pyproj
source, target, path, out = sys.argv[1:5]
las = laspy.read(path)
t = pyproj.Transformer.from_crs(source, target, always_xy=True)
x, y = t.transform(np.asarray(las.x), np.asarray(las.y))
las.header.offsets = np.array([np.floor(x.min()), np.floor(y.min()), las.header.offsets[2]])
if target == "EPSG:4326":
    las.header.scales = np.array([1e-7, 1e-7, las.header.scales[2]])
las.x, las.y = x, y
las.write(out)
EOF

input="$work/fast_crs_$records.las"
output="$work/fast_crs_out.las"
[ -s "$input" ] || "$build/mklas" "$input" "$records" 6 4 >/dev/null

for target in EPSG:4326 EPSG:3857; do
  move=("$build/tessvane-move" -q --from-crs=EPSG:32617 --to-crs="$target" "$input")
  cmd_fast() { rm -f "$output"; timed "${move[@]}" -o "$output"; }
  cmd_exact() { rm -f "$output"; timed env TESSVANE_EXACT_CRS=1 "${move[@]}" -o "$output"; }
  cmd_turn() { rm -f "$output"; timed "$build/tessvane-move" -q -r 30 -c 500500,4000500 -t 1,2,3 -o "$output" "$input"; }
  cmd_script() { rm -f "$output"; timed "$venv/bin/python" "$script" EPSG:32617 "$target" "$input" "$output"; }
  interleave fast exact turn script

  rm -f "$output"
  "${move[@]}" -o "$output" --report "$work/fast_crs_report.json" >/dev/null 2>&1
  through=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["files"][0]["reprojection"]; print(r["path"], r["exact_points"])' \
    "$work/fast_crs_report.json")

  echo "EPSG:32617 -> $target, $records points, $runs interleaved rounds"
  report fast "reprojection, certified ($through through PROJ)"
  report exact "reprojection, every point through PROJ"
  report turn "turn and shift (-r 30 -t 1,2,3)"
  report script "laspy + pyproj script (read, transform, write)"
  echo "  certified / turn-and-shift: $(ratio "$wall_fast" "$wall_turn")   exact / certified: $(ratio "$wall_exact" "$wall_fast")   script / certified: $(ratio "$wall_script" "$wall_fast")"
  rm -f "$output"
done
