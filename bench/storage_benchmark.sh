#!/usr/bin/env bash
# A LAZ move from S3 to S3 against the same move between local files: a
# turn and shift of RECORDS points (mklas's points, LAS 1.4 format 6, made
# LAZ by tessvane-move), interleaved rounds, medians of the wall time and the
# largest peak resident memory. The goal: S3 to S3 within 1.3 times the
# local move, with a peak less than 64 MiB above the local move's.
#
# The S3 server is s3rver (npm, installed into WORK_DIR/s3rver; it checks
# SigV4 signatures with its own key pair S3RVER/S3RVER and keeps objects as
# files) on a loopback port, on the same two cores as the move: what it
# spends receiving and serving the bytes counts against the S3 move.
# (s3s-fs, the tests' server, hashes the whole object on every GET, and
# moto's server copies it: neither serves ranged reads of a large object at
# the speed of a disk.)
#
#   bench/storage_benchmark.sh [BUILD_DIR [WORK_DIR [RECORDS [RUNS]]]]
#
# Defaults: build, BUILD_DIR/bench-data, 10000000 records, 5 runs.
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
bench_arguments 5 "$@"
bench_build tessvane-move mklas

S3RVER_VERSION=3.7.1
server="$work/s3rver"
if [ ! -x "$server/node_modules/.bin/s3rver" ]; then
  mkdir -p "$server"
  (cd "$server" && npm install --silent --no-audit --no-fund "s3rver@$S3RVER_VERSION" >/dev/null)
fi
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
data="$work/s3rver-data"
rm -rf "$data"
mkdir -p "$data"
"$server/node_modules/.bin/s3rver" -d "$data" -a 127.0.0.1 -p "$port" --configure-bucket bench -s >"$work/s3rver.log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$data"' EXIT
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_ENDPOINT_URL="http://127.0.0.1:$port"
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

las="$work/storage_$records.las"
laz="$work/storage_$records.laz"
[ -s "$las" ] || "$build/mklas" "$las" "$records" 6 4 >/dev/null
[ -s "$laz" ] || "$build/tessvane-move" -q --to=laz -o "$laz" "$las"
"$build/tessvane-move" -q -o s3://bench/in.laz "$laz"

motion=(-r 30 -c 500500,4000500 -t 1,2,3)
local_out="$work/storage_out.laz"
cmd_local() { rm -f "$local_out"; timed "$build/tessvane-move" -q "${motion[@]}" -o "$local_out" "$laz"; }
cmd_s3() { timed "$build/tessvane-move" -q "${motion[@]}" -o s3://bench/out.laz s3://bench/in.laz; }
interleave local s3

# The object is the local move's output, byte for byte.
curl -s --aws-sigv4 "aws:amz:us-east-1:s3" --user S3RVER:S3RVER -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" \
  -o "$work/storage_got.laz" "$AWS_ENDPOINT_URL/bench/out.laz"
cmp -s "$work/storage_got.laz" "$local_out" || { echo "FAIL: the object differs from the local move's output" >&2; exit 1; }

echo "LAZ turn and shift, $records points ($(stat -c %s "$laz") bytes of LAZ), $runs interleaved rounds"
report local "local file to local file"
report s3 "S3 to S3 (s3rver on loopback)"
echo "  S3 / local: $(ratio "$wall_s3" "$wall_local")   peak above the local move's: $(((peak_s3 - peak_local) / 1024)) MiB"
rm -f "$local_out" "$work/storage_got.laz"
