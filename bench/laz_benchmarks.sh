#!/usr/bin/env bash
# LAZ benchmarks: tessvane-move converting and moving 10 million records of
# point format 1 (LAS 1.2) and of point format 6 (LAS 1.4) between LAS and
# LAZ, and, in the same run, the field's reference compressor through laspy
# (its laszip backend) doing the same conversions. Prints medians of
# interleaved runs, points per second, CPU time over wall time (both cores
# busy: near 2), peak memory and the compression ratio.
#
#   bench/laz_benchmarks.sh [BUILD_DIR [WORK_DIR [RECORDS [RUNS]]]]
#
# Defaults: build, BUILD_DIR/bench-data, 10000000 records, 5 runs. laspy and
# laszip are installed from PyPI into a virtual environment in WORK_DIR.
# The whole-unit translation is also timed against cp of the same LAZ file,
# and with --verify (every chunk decoded, its coded bytes kept) against the
# full path (the target: --verify at most 0.6 of the full path's time), in
# the same interleaved rounds. LAZ_SHIFT_ONLY=1 times only those rows (the
# translation, with --verify, its full path and cp; no reference, no
# virtual environment).
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
bench_arguments 5 "$@"
bench_build tessvane-move mklas
move="$build/tessvane-move"
motion=(-r 30 -c 500500,4000500 -t 10,20,1)
# A translation by whole stored units (X and Y: formats 0-5 code Z against
# 0), which LAZ -> LAZ takes without decoding a chunk; and the same forced through
# the full path.
shift=(-t 10,20,0)

shift_only="${LAZ_SHIFT_ONLY:-0}"
venv="$work/laz-venv"
if [ "$shift_only" != 1 ] && [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/pip" install --disable-pip-version-check -q "laspy==2.7.0" "laszip==0.3.0"
fi
# The reference: read one file and write it in the other form, with laspy
# and its laszip backend.
cat >"$work/convert.py" <<'PY'
import sys
import laspy
backend = laspy.LazBackend.Laszip
with laspy.open(sys.argv[1], laz_backend=backend) as reader:
    las = reader.read()
las.write(sys.argv[2], laz_backend=backend)
PY
reference() { timed "$venv/bin/python" "$work/convert.py" "$@"; }

# CPU seconds over wall seconds of one run.
cpu_ratio() {
  /usr/bin/time -f '%e %U %S' -o "$work/.cpu" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f", ($1 > 0 ? ($2 + $3) / $1 : 0) }' "$work/.cpu"
}

echo "LAZ benchmarks: $records records, $runs interleaved runs, files in $work"
echo "machine: $(nproc) cores, $(uname -srm)"
for format_and_version in "1 2" "6 4"; do
  read -r format minor <<<"$format_and_version"
  las="$work/laz-f$format.las"
  laz="$work/laz-f$format.laz"
  if [ ! -s "$las" ] || [ "$(cat "$las.records" 2>/dev/null)" != "$records" ]; then
    "$build/mklas" "$las" "$records" "$format" "$minor" 0 1
    echo "$records" >"$las.records"
    rm -f "$laz"
  fi
  if [ ! -s "$laz" ]; then
    "$move" -o "$laz" "$las" 2>/dev/null || "$venv/bin/python" "$work/convert.py" "$las" "$laz"
  fi
  cat "$las" "$laz" >/dev/null
  eval "cmd_laz_laz() { rm -f '$work/o.laz'; timed '$move' ${motion[*]} -o '$work/o.laz' '$laz'; }"
  eval "cmd_laz_shift() { rm -f '$work/o.laz'; timed '$move' ${shift[*]} -o '$work/o.laz' '$laz'; }"
  eval "cmd_laz_shift_verify() { rm -f '$work/o.laz'; timed '$move' --verify ${shift[*]} -o '$work/o.laz' '$laz'; }"
  eval "cmd_laz_shift_full() { rm -f '$work/o.laz'; timed env TESSVANE_FULL_LAZ_PATH=1 '$move' ${shift[*]} -o '$work/o.laz' '$laz'; }"
  eval "cmd_laz_cp() { rm -f '$work/o.laz'; timed cp '$laz' '$work/o.laz'; }"
  eval "cmd_laz_las() { rm -f '$work/o.las'; timed '$move' -o '$work/o.las' '$laz'; }"
  eval "cmd_las_laz() { rm -f '$work/o.laz'; timed '$move' -o '$work/o.laz' '$las'; }"
  eval "cmd_ref_laz_las() { rm -f '$work/r.las'; reference '$laz' '$work/r.las'; }"
  eval "cmd_ref_las_laz() { rm -f '$work/r.laz'; reference '$las' '$work/r.laz'; }"
  if [ "$shift_only" = 1 ]; then
    interleave laz_shift laz_shift_verify laz_shift_full laz_cp
    echo
    echo "point format $format: LAZ $(stat -c %s "$laz") bytes"
    report laz_shift "tessvane-move LAZ -> LAZ, whole-unit translation"
    report laz_shift_verify "tessvane-move LAZ -> LAZ, the same, --verify"
    report laz_shift_full "tessvane-move LAZ -> LAZ, the same, full path"
    report laz_cp "cp of the same LAZ file"
    echo "  whole-unit translation / cp: $(ratio "$wall_laz_shift" "$wall_laz_cp")"
    echo "  --verify / full path: $(ratio "$wall_laz_shift_verify" "$wall_laz_shift_full") (target: 0.6 or less)"
    rm -f "$work/o.laz"
    continue
  fi
  interleave laz_laz laz_shift laz_shift_verify laz_shift_full laz_cp laz_las las_laz ref_laz_las ref_las_laz

  echo
  echo "point format $format: LAS $(stat -c %s "$las") bytes, LAZ $(stat -c %s "$laz") bytes (ratio $(ratio "$(stat -c %s "$las")" "$(stat -c %s "$laz")"))"
  report laz_laz "tessvane-move LAZ -> LAZ, rotate and translate"
  report laz_shift "tessvane-move LAZ -> LAZ, whole-unit translation"
  report laz_shift_verify "tessvane-move LAZ -> LAZ, the same, --verify"
  report laz_shift_full "tessvane-move LAZ -> LAZ, the same, full path"
  report laz_cp "cp of the same LAZ file"
  report laz_las "tessvane-move LAZ -> LAS"
  report las_laz "tessvane-move LAS -> LAZ"
  report ref_laz_las "reference (laspy + laszip) LAZ -> LAS"
  report ref_las_laz "reference (laspy + laszip) LAS -> LAZ"
  for name in laz_laz laz_shift laz_shift_verify laz_shift_full laz_las las_laz ref_laz_las ref_las_laz; do
    w="wall_$name"
    printf '  %-12s %6.1f M points/s\n' "$name" "$(rate "$records" "${!w}")"
  done
  echo "  whole-unit translation / cp: $(ratio "$wall_laz_shift" "$wall_laz_cp")"
  echo "  --verify / full path: $(ratio "$wall_laz_shift_verify" "$wall_laz_shift_full") (target: 0.6 or less)"
  echo "  CPU / wall: LAZ -> LAZ $(cpu_ratio "$move" "${motion[@]}" -o "$work/o.laz" "$laz"), LAZ -> LAS $(cpu_ratio "$move" -o "$work/o.las" "$laz"), LAS -> LAZ $(cpu_ratio "$move" -o "$work/o.laz" "$las")"
  rm -f "$work/o.laz" "$work/o.las" "$work/r.las" "$work/r.laz"
done
