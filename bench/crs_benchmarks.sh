#!/usr/bin/env bash
# Reprojection benchmark: tessvane-move --to-crs, LAS to LAS, on RECORDS
# points (UTM zone 17N to geographic WGS 84, and Oregon Lambert feet to UTM
# zone 10N), against pyproj's vectorised Transformer.transform of the same
# coordinates, already in memory as NumPy arrays, in the same rounds.
# Prints the medians of interleaved rounds as points per second: the
# command's whole run (reading, transforming, writing the file) against
# pyproj's transform call alone.
#
#   bench/crs_benchmarks.sh [BUILD_DIR [WORK_DIR [RECORDS [RUNS]]]]
#
# Defaults: build, BUILD_DIR/bench-data, 10000000 records, 5 runs. laspy and
# pyproj are installed from PyPI into a virtual environment in WORK_DIR.
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
bench_arguments 5 "$@"
bench_build tessvane-move

venv="$work/crs-venv"
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/pip" install --disable-pip-version-check -q "laspy==2.7.0" "pyproj==3.7.2"
fi
py="$venv/bin/python"
export PROJ_NETWORK=OFF

# The inputs: a block of points in the source CRS (scan-like rows), written by laspy.
make_input() {  # path epsg cx cy spread scale
  "$py" - "$@" "$records" <<'EOF'
import sys, numpy as np, laspy, pyproj
path, epsg, cx, cy, spread, scale, n = sys.argv[1], sys.argv[2], *map(float, sys.argv[3:7]), int(sys.argv[7])
h = laspy.LasHeader(point_format=6, version="1.4")
h.scales = np.array([scale, scale, 0.01]); h.offsets = np.array([cx, cy, 0.0])
h.add_crs(pyproj.CRS(epsg))
las = laspy.LasData(h)
t = np.linspace(0.0, 1.0, n)
las.x = cx - spread + 2 * spread * ((t * 1000) % 1.0)
las.y = cy - spread + 2 * spread * t
las.z = 100.0 + 20.0 * np.sin(t * 6000)
las.gps_time = t * 3600
las.write(path)
EOF
}

# pyproj's transform of the same coordinates, already loaded: the second
# of two calls, timed inside the process (neither the load nor PROJ's
# set-up nor the first call's page faults are counted: pyproj at its best).
pyproj_seconds() {  # path target
  "$py" - "$1" "$2" <<'EOF'
import sys, time, numpy as np, laspy, pyproj
path, target = sys.argv[1], sys.argv[2]
las = laspy.read(path)
x, y, z = np.asarray(las.x), np.asarray(las.y), np.asarray(las.z)
t = pyproj.Transformer.from_crs(las.header.parse_crs(), target, always_xy=True)
t.transform(x, y, z)  # PROJ set up and the memory for its results found before the clock starts
start = time.perf_counter()
t.transform(x, y, z)
print("%.4f" % (time.perf_counter() - start))
EOF
}

echo "Reprojection of $records points, LAS 1.4 format 6, $runs interleaved rounds (medians)"
for pair in "utm:EPSG:32617:289814:4320978:20000:0.01:EPSG:4326" "feet:EPSG:2992:637000:850000:60000:0.01:EPSG:26910"; do
  IFS=: read -r name sa sb cx cy spread scale ta tb <<<"$pair"
  source="$sa:$sb" target="$ta:$tb"
  input="$work/crs_$name.las"
  output="$work/crs_${name}_out.las"
  [ -s "$input" ] || make_input "$input" "$source" "$cx" "$cy" "$spread" "$scale"
  : >"$work/move_$name.times"
  : >"$work/pyproj_$name.times"
  for ((round = 0; round < runs; round++)); do
    # A new output each time, as a run writes one: replacing the last one
    # would time the kernel freeing it.
    rm -f "$output"
    timed "$build/tessvane-move" -q --to-crs="$target" -o "$output" "$input" >>"$work/move_$name.times"
    pyproj_seconds "$input" "$target" >>"$work/pyproj_$name.times"
  done
  move_seconds=$(cut -d' ' -f1 "$work/move_$name.times" | median)
  py_seconds=$(median <"$work/pyproj_$name.times")
  echo "  $source -> $target"
  printf '    tessvane-move, whole run (read, transform, write)  %7.3f s  %6s M points/s\n' "$move_seconds" "$(rate "$records" "$move_seconds")"
  printf '    pyproj transform, arrays in memory                  %7.3f s  %6s M points/s\n' "$py_seconds" "$(rate "$records" "$py_seconds")"
  echo "    tessvane-move's rate / pyproj's: $(ratio "$py_seconds" "$move_seconds")"
  rm -f "$output"
done

# A motion and a reprojection in one pass (a registration matrix in the
# source's coordinates, then UTM zone 17N to WGS 84) against the
# reprojection alone, in the same rounds: what the matrix step costs.
input="$work/crs_utm.las"
output="$work/crs_chain_out.las"
matrix="0.99999,-0.0001,0,30.1,0.0001,0.99999,0,-431.9,0,0,1,0.25"
cmd_reprojection() { rm -f "$output"; timed "$build/tessvane-move" -q --to-crs=EPSG:4326 -o "$output" "$input"; }
cmd_chained() {
  rm -f "$output"
  timed "$build/tessvane-move" -q --matrix="$matrix" --to-crs=EPSG:4326 -o "$output" "$input"
}
interleave reprojection chained
echo "  a matrix, then EPSG:32617 -> EPSG:4326, in one pass"
printf '    reprojection alone   %7.3f s  peak %s KiB\n' "$wall_reprojection" "$peak_reprojection"
printf '    matrix + reprojection %6.3f s  peak %s KiB\n' "$wall_chained" "$peak_chained"
echo "    chained / alone: $(ratio "$wall_chained" "$wall_reprojection")"
rm -f "$output"
