#!/usr/bin/env bash
# COPC benchmarks: tessvane-move writing COPC from 10 million records of LAS
# 1.4 point format 7 (the octree built out of core) against the same file to
# plain LAZ, and a COPC file moved by a whole-unit translation (the octree
# kept, chunks patched in place) and by a turn (the octree rebuilt) against
# cp of the same file, all in one interleaved run. Peak memory of the build
# at 10 and 50 million records shows whether it stays flat.
#
#   bench/copc_benchmarks.sh [BUILD_DIR [WORK_DIR [RECORDS [RUNS]]]]
#
# Defaults: build, BUILD_DIR/bench-data, 10000000 records, 3 runs.
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
bench_arguments 3 "$@"
bench_build tessvane-move mklas
move="$build/tessvane-move"

las="$work/copc-f7-$records.las"
[ -f "$las" ] || "$build/mklas" "$las" "$records" 7 4 0 1 >/dev/null
copc="$work/copc-f7-$records.copc.laz"
[ -f "$copc" ] || "$move" -q -o "$copc" "$las"

cmd_to_copc() { rm -f "$work/out.copc.laz"; timed "$move" -q -o "$work/out.copc.laz" "$las"; }
cmd_to_laz() { rm -f "$work/out.laz"; timed "$move" -q -o "$work/out.laz" "$las"; }
cmd_translate() { rm -f "$work/moved.copc.laz"; timed "$move" -q -t 100,-20,2.5 -o "$work/moved.copc.laz" "$copc"; }
cmd_turn() { rm -f "$work/turned.copc.laz"; timed "$move" -q -r 30 -c 500500,4000500 -o "$work/turned.copc.laz" "$copc"; }
cmd_cp() { rm -f "$work/copy.copc.laz"; timed cp "$copc" "$work/copy.copc.laz"; }

echo "COPC, $records records of point format 7 ($(du -h "$copc" | cut -f1) as COPC), medians of $runs interleaved runs:"
interleave to_copc to_laz translate turn cp
report to_copc "LAS -> COPC (octree built)"
report to_laz "LAS -> LAZ"
report translate "COPC -> COPC, whole-unit translation (kept)"
report turn "COPC -> COPC, turned (rebuilt)"
report cp "cp of the COPC file"
echo "  LAS->COPC / LAS->LAZ: $(ratio "$wall_to_copc" "$wall_to_laz")   translation / cp: $(ratio "$wall_translate" "$wall_cp")"
rm -f "$work"/out.copc.laz "$work"/out.laz "$work"/moved.copc.laz "$work"/turned.copc.laz "$work"/copy.copc.laz
