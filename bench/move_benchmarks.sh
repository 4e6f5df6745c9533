#!/usr/bin/env bash
# Whole-command benchmarks of tessvane-move on files made by the project's
# own generator:
#   1. one LAS 1.4 point format 6 file of RECORDS records, moved (rotate and
#      translate) against a plain copy of it with dd bs=1M;
#   2. the same number of points as TILES tiles (RECORDS / TILES records
#      each) moved with --jobs 2: points per second against the single file;
#   3. the single file with CRS records (a WKT record, EPSG:32617) moved the
#      same way: a move that needs no CRS reads the records without PROJ,
#      so it costs what the file without them does;
#   4. peak memory for 1 and TILES files and for small and large files, and
#      for the file with CRS records.
# Prints medians of interleaved runs and the ratios.
#
#   bench/move_benchmarks.sh [BUILD_DIR [WORK_DIR [RECORDS [RUNS [TILES]]]]]
#
# Defaults: build, BUILD_DIR/bench-data, 10000000 records, 7 runs, 200 tiles.
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
bench_arguments 7 "$@"
tiles="${5:-200}"
bench_build tessvane-move mklas
if [ ! -x /usr/bin/time ]; then
  echo "needs GNU time (/usr/bin/time, Debian package 'time')" >&2
  exit 2
fi
move="$build/tessvane-move"
motion=(-r 30 -c 500500,4000500 -t 10,20,1)

echo "tessvane-move benchmarks: $records records, $runs interleaved runs, $tiles tiles, files in $work"
echo "machine: $(nproc) cores, $(uname -srm)"

# The single file and the tile set, made once.
in="$work/move-f6.las"
if [ ! -s "$in" ] || [ "$(cat "$in.records" 2>/dev/null)" != "$records" ]; then
  "$build/mklas" "$in" "$records" 6 4 0 1
  echo "$records" >"$in.records"
fi
per_tile=$((records / tiles))
tiledir="$work/tiles-$tiles-$per_tile"
if [ ! -d "$tiledir" ]; then
  mkdir -p "$tiledir.tmp"
  for ((t = 0; t < tiles; t++)); do "$build/mklas" "$tiledir.tmp/tile$t.las" "$per_tile" 6 4 0 "$t"; done
  mv "$tiledir.tmp" "$tiledir"
fi
crs_in="$work/move-f6-crs.las"
if [ ! -s "$crs_in" ] || [ "$crs_in" -ot "$in" ]; then
  "$move" -q --set-crs=EPSG:32617 -o "$crs_in" "$in"
fi
mkdir -p "$work/tiles-out"
cat "$in" "$crs_in" "$tiledir"/*.las >/dev/null # warm the page cache

# Each command writes new files, as a move into an empty folder does: the
# outputs of the previous round are removed first, outside the timing
# (replacing a file costs the file system a flush of the new one).
cmd_move() { rm -f "$work/out.las"; timed "$move" "${motion[@]}" -o "$work/out.las" "$in"; }
cmd_copy() { rm -f "$work/copy.las"; timed dd if="$in" of="$work/copy.las" bs=1M; }
cmd_tiles() { rm -f "$work/tiles-out"/*.las; timed "$move" "${motion[@]}" -j 2 -o "$work/tiles-out" "$tiledir"/*.las; }
cmd_crs() { rm -f "$work/out.las"; timed "$move" "${motion[@]}" -o "$work/out.las" "$crs_in"; }
interleave move copy tiles crs

echo
echo "one LAS 1.4 point format 6 file ($(stat -c %s "$in") bytes)"
report move "tessvane-move, rotate 30 and translate 10 20 1"
report copy "dd bs=1M (copy)"
echo "  move / copy      $(ratio "$wall_move" "$wall_copy")   ($(rate "$records" "$wall_move") M points/s)"
echo
echo "$tiles tiles of $per_tile records, --jobs 2"
report tiles "tessvane-move, the same motion"
tile_rate=$(rate "$((per_tile * tiles))" "$wall_tiles")
echo "  tiles / one file points per second  $(ratio "$tile_rate" "$(rate "$records" "$wall_move")")   ($tile_rate M points/s)"
echo
echo "the same file with CRS records (WKT, EPSG:32617)"
report crs "tessvane-move, the same motion"
echo "  move with CRS records / copy      $(ratio "$wall_crs" "$wall_copy")"
echo "  move with CRS records / without   $(ratio "$wall_crs" "$wall_move")"
rm -f "$work/out.las" "$work/copy.las" "$work/tiles-out"/*.las

# Peak memory must not grow with the number of files or records.
echo
echo "peak memory"
small="$work/mem-small.las"
[ -s "$small" ] || "$build/mklas" "$small" 100000 6 4 0 1
rm -f "$work/out.las" "$work/tiles-out"/*.las
printf '  1 file of 100000 records      %6d KiB\n' "$(timed "$move" "${motion[@]}" -o "$work/out.las" "$small" | cut -d' ' -f2)"
printf '  1 file of %d records   %6d KiB\n' "$records" "$(timed "$move" "${motion[@]}" -o "$work/out.las" "$in" | cut -d' ' -f2)"
printf '  the same with CRS records      %6d KiB\n' "$(timed "$move" "${motion[@]}" -o "$work/out.las" "$crs_in" | cut -d' ' -f2)"
few=("$tiledir"/tile1.las "$tiledir"/tile2.las)
printf '  2 tiles, --jobs 2             %6d KiB\n' "$(timed "$move" "${motion[@]}" -j 2 -o "$work/tiles-out" "${few[@]}" | cut -d' ' -f2)"
printf '  %d tiles, --jobs 2           %6d KiB\n' "$tiles" "$(timed "$move" "${motion[@]}" -j 2 -o "$work/tiles-out" "$tiledir"/*.las | cut -d' ' -f2)"
rm -f "$work/out.las" "$work/tiles-out"/*.las
