#!/usr/bin/env bash
# examples/cluster/move-survey.sbatch as a Slurm job array over a bucket
# prefix: tiles uploaded to s3s-fs, a tile list of one line naming the prefix
# s3://survey/tiles/, the array moving its --slice shares to
# s3://survey/out/; every output must be byte for byte the output of one
# plain local move of the same tiles, none missing, none more, and no
# multipart upload left open. The one-node cluster comes from
# .ci/cluster/slurm.sh, as in .ci/steps/80-cluster.sh.
#
#   S3S_FS=BINARY PYTHON=PYTHON_WITH_BOTO3 BUILD_DIR=build tests/storage/slurm_bucket_array.sh
#
# Every daemon started here is stopped by its process id on the way out.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD_DIR:-build}
move=$(realpath "$build/tessvane-move")
mklas=$(realpath "$build/mklas")
examples=$(realpath examples/cluster)
: "${S3S_FS:?name the s3s-fs binary in S3S_FS}" "${PYTHON:?name a python with boto3 in PYTHON}"
for command in munged mungekey slurmctld slurmd sbatch; do
  command -v "$command" >/dev/null || { echo "FAIL: $command is needed for the Slurm bucket check" >&2; exit 1; }
done
motion=(-r 30 -c 1000,2000 -t 10,-20,0.5)
tile_count=24
shares=4

work=$(mktemp -d /tmp/tessvane-slurm-bucket.XXXXXX)
chmod 755 "$work" # munged wants every folder above its socket open to all
s3_pid=
# shellcheck source=.ci/cluster/slurm.sh
. .ci/cluster/slurm.sh
# shellcheck source=.ci/cluster/tiles.sh
. .ci/cluster/tiles.sh

finish() {
  local status=$?
  set +e
  if [ "$status" -ne 0 ]; then
    cluster_logs
    for out in "$work"/run/slurm-*.out; do [ -s "$out" ] && { echo "--- $out"; cat "$out"; }; done
    [ -s "$work/s3s-fs.log" ] && { echo "--- s3s-fs (last 20 lines)"; tail -n 20 "$work/s3s-fs.log"; }
  fi
  cluster_stop
  if [ -n "$s3_pid" ]; then
    kill -TERM "$s3_pid" 2>/dev/null
    wait "$s3_pid" 2>/dev/null
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

make_tiles "$mklas" "$work/tiles" "$tile_count" "$work/tiles.txt" "$work/names.txt"
mkdir "$work/ref"
timeout 120 "$move" --files-from="$work/tiles.txt" --output="$work/ref" --quiet "${motion[@]}" ||
  fail "the reference run failed"

# s3s-fs, the bucket and the tiles in it.
s3_port=$(cluster_free_port 19300)
export AWS_ACCESS_KEY_ID=TVSLURMKEY AWS_SECRET_ACCESS_KEY=TvSlurmSecret/7a9 AWS_ENDPOINT_URL="http://127.0.0.1:$s3_port"
unset AWS_SESSION_TOKEN AWS_PROFILE
mkdir -p "$work/s3"
"$S3S_FS" --host 127.0.0.1 --port "$s3_port" --access-key "$AWS_ACCESS_KEY_ID" --secret-key "$AWS_SECRET_ACCESS_KEY" \
  "$work/s3" </dev/null >"$work/s3s-fs.log" 2>&1 &
s3_pid=$!
end=$((SECONDS + 30))
until (exec 3<>"/dev/tcp/127.0.0.1/$s3_port") 2>/dev/null; do
  kill -0 "$s3_pid" 2>/dev/null || fail "s3s-fs died"
  [ "$SECONDS" -lt "$end" ] || fail "s3s-fs not listening after 30 s"
  sleep 0.05
done
# BUCKET COMMAND [FOLDER]: "put" uploads FOLDER's files under tiles/, "get"
# downloads what is under out/ into FOLDER.
storage() {
  "$PYTHON" - "$@" <<'EOF'
import os, sys, pathlib, boto3
from botocore.config import Config
s3 = boto3.client("s3", endpoint_url=os.environ["AWS_ENDPOINT_URL"], region_name="us-east-1",
                  config=Config(s3={"addressing_style": "path"}, request_checksum_calculation="when_required",
                                response_checksum_validation="when_required"))
bucket, command, folder = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
if command == "put":
    s3.create_bucket(Bucket=bucket)
    for path in sorted(folder.iterdir()):
        s3.put_object(Bucket=bucket, Key="tiles/" + path.name, Body=path.read_bytes())
else:
    for page in s3.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix="out/"):
        for item in page.get("Contents", []):
            (folder / item["Key"][len("out/"):]).write_bytes(s3.get_object(Bucket=bucket, Key=item["Key"])["Body"].read())
EOF
}
storage survey put "$work/tiles"

# The job array: one line in the list, the prefix.
cluster_start "$work/cluster"
mkdir "$work/run"
echo "s3://survey/tiles/" >"$work/list.txt"
job=$(TESSVANE_MOVE="$move" TESSVANE_LIST="$work/list.txt" TESSVANE_OUTPUT="s3://survey/out/" \
  TESSVANE_MOTION="${motion[*]}" TESSVANE_REPORTS="$work/run" \
  cluster_submit --cpus-per-task=1 --output="$work/run/slurm-%A_%a.out" --array=0-$((shares - 1)) \
  "$examples/move-survey.sbatch")
cluster_wait "$job" 300
expected=$(for ((k = 0; k < shares; k++)); do echo "$k COMPLETED 0:0"; done)
[ "$(cluster_task_states "$job")" = "$expected" ] ||
  fail "job $job: tasks ended as $(cluster_task_states "$job" | paste -sd,)"
cluster_stop

mkdir "$work/out"
storage survey get "$work/out"
diff <(sort "$work/names.txt") <(ls -A "$work/out" | sort) ||
  fail "s3://survey/out/ does not hold one output per tile (< missing, > not expected)"
while IFS= read -r name; do
  cmp -s "$work/ref/$name" "$work/out/$name" || fail "s3://survey/out/$name differs from the local move's"
done <"$work/names.txt"
[ -z "$(find "$work/s3" -maxdepth 1 -name '.upload-*.json')" ] || fail "a multipart upload was left open"
for ((k = 0; k < shares; k++)); do
  "$PYTHON" -c 'import json, sys
files = json.load(open(sys.argv[1]))["files"]
sys.exit(0 if files and all(f["status"] == "moved" and f["index"] % int(sys.argv[3]) == int(sys.argv[2]) for f in files) else 1)' \
    "$work/run/report-$job-$k.json" "$k" "$shares" || fail "task $k: its report is not that of share $k/$shares"
done
echo "Slurm job array of $shares tasks over s3://survey/tiles/: $tile_count tiles moved to s3://survey/out/, each equal to the local move's"
