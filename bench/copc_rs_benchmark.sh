#!/usr/bin/env bash
# tessvane-move writing COPC against copc-rs (the Rust COPC writer on
# crates.io, built here with cargo at a pinned version) on the same LAZ
# input, with tessvane-move's LAZ -> LAZ turn of that input as the yardstick,
# and the same turn forced through the full path (TESSVANE_FULL_LAZ_PATH=1:
# every layer decoded and coded, as a COPC build must), in interleaved
# rounds: medians of the wall time and the largest peak resident memory
# (GNU time) of each.
#
# The input is a survey of RECORDS records of point format 7 tiled from the
# shared autzen sample (fixtures/tile_las: copies shifted side by side) and
# written as LAZ by tessvane-move. copc-rs is built in WORK_DIR/copc-rs
# (cargo fetches from crates.io once; never part of CI).
#
#   bench/copc_rs_benchmark.sh [BUILD_DIR [WORK_DIR [RECORDS [RUNS]]]]
#
# Defaults: build, BUILD_DIR/bench-data, 10000000 records, 3 runs.
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
bench_arguments 3 "$@"
samples="${LAS_SAMPLE_DIR:-/work/shared/data/las}/../las14"
copc_rs_version="0.5.0"
las_version="0.9.5"  # the las of copc-rs's own lock file: its laz is the one copc-rs uses
bench_build tessvane-move tile_las
move="$build/tessvane-move"
command -v cargo >/dev/null || { echo "cargo is needed to build the copc-rs converter" >&2; exit 1; }
[ -f "$samples/autzen_v1.4_f7.las" ] || { echo "no sample at $samples/autzen_v1.4_f7.las" >&2; exit 1; }

# The copc-rs converter: LAS or LAZ in, COPC out, copc-rs's default node sizes.
rs="$work/copc-rs"
mkdir -p "$rs/src"
cat >"$rs/Cargo.toml" <<EOF
[package]
name = "copc-rs-convert"
version = "0.1.0"
edition = "2021"
publish = false

[dependencies]
copc-rs = "=$copc_rs_version"
las = { version = "=$las_version", features = ["laz"] }

[profile.release]
opt-level = 3
EOF
cat >"$rs/src/main.rs" <<'EOF'
// LAS or LAZ in, COPC out through copc-rs: copc-rs-convert IN OUT
use copc_rs::CopcWriter;
use las::Reader;

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 3 {
        eprintln!("usage: copc-rs-convert IN.las|IN.laz OUT.copc.laz");
        std::process::exit(2);
    }
    let mut reader = Reader::from_path(&args[1]).expect("cannot read the input");
    let header = reader.header().clone();
    let count = header.number_of_points() as i32;
    let points = reader.points().filter_map(las::Result::ok);
    let mut writer = CopcWriter::from_path(&args[2], header, -1, -1).expect("cannot create the output");
    writer.write(points, count).expect("cannot write the COPC file");
}
EOF
# The versions copc-rs was released with: its own lock file, the converter's entry added.
(cd "$rs" && { [ -f Cargo.lock ] || { cargo fetch --quiet && cp "$(cargo metadata --format-version 1 |
  python3 -c 'import json, sys; m = json.load(sys.stdin); print(next(p["manifest_path"] for p in m["packages"] if p["name"] == "copc-rs"))' |
  xargs dirname)/Cargo.lock" Cargo.lock; }; } && cargo build --release --quiet)
convert="$rs/target/release/copc-rs-convert"

las="$work/copc-rs-f7.las"
laz="$work/copc-rs-f7.laz"
if [ ! -s "$laz" ] || [ "$(cat "$laz.records" 2>/dev/null)" != "$records" ]; then
  "$build/tile_las" "$samples/autzen_v1.4_f7.las" "$las" "$records" >/dev/null
  rm -f "$laz"
  "$move" -q -o "$laz" "$las"
  rm -f "$las"
  echo "$records" >"$laz.records"
fi
cat "$laz" >/dev/null

# A turn about the middle of the survey's box (header X, Y: bytes 179-202).
centre=$(od -A n -t f8 -j 179 -N 32 "$laz" | tr -s ' \n' ' ' |
  awk '{ printf "%.2f,%.2f", ($1 + $2) / 2, ($3 + $4) / 2 }')

cmd_tessvane() { rm -f "$work/t.copc.laz"; timed "$move" -q -o "$work/t.copc.laz" "$laz"; }
cmd_copcrs() { rm -f "$work/r.copc.laz"; timed "$convert" "$laz" "$work/r.copc.laz"; }
cmd_turn() { rm -f "$work/turn.laz"; timed "$move" -q -r 12 -c "$centre" -o "$work/turn.laz" "$laz"; }
cmd_fullturn() { rm -f "$work/turn.laz"; timed env TESSVANE_FULL_LAZ_PATH=1 "$move" -q -r 12 -c "$centre" -o "$work/turn.laz" "$laz"; }

echo "LAZ -> COPC: $records records of point format 7 ($(du -m "$laz" | cut -f1) MB of LAZ), $runs interleaved rounds"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); copc-rs $copc_rs_version"
interleave tessvane copcrs turn fullturn
report tessvane "tessvane-move LAZ -> COPC"
report copcrs "copc-rs $copc_rs_version LAZ -> COPC"
report turn "tessvane-move LAZ -> LAZ turn (-r 12)"
report fullturn "the same turn, full path"
echo "  copc-rs / tessvane: $(ratio "$wall_copcrs" "$wall_tessvane")x   tessvane COPC / LAZ turn: $(ratio "$wall_tessvane" "$wall_turn")x   / full-path turn: $(ratio "$wall_tessvane" "$wall_fullturn")x"
rm -f "$work/t.copc.laz" "$work/r.copc.laz" "$work/turn.laz"
