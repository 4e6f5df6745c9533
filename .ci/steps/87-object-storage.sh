#!/usr/bin/env bash
# tessvane-move against real servers on loopback (tests/storage/): s3s-fs
# for S3, which checks every request's SigV4 signature, with a proxy of
# scriptable faults in front of it; nginx serving the fixtures over HTTPS
# with a CA and certificate made by openssl for the run, and over HTTP; and
# moto's server for the one case that needs If-Match honoured on reads. LAS,
# LAZ and COPC from HTTPS, prefix to prefix in S3, local to S3, --resume,
# the ways of giving credentials, refusals (missing object, wrong secret,
# untrusted certificate) with the other inputs moved, dropped connections
# mid-read and mid-upload, 503 SlowDown, a stalled read, an object replaced
# during the read, SIGTERM and SIGINT during an upload, and no secret in any
# output, report or the process list. Every output is compared byte for byte
# with the same move between local files. The sample LAZ and COPC files are
# served in place when ../shared/data/laz and ../shared/data/copc lie beside
# the clone. Then tests/storage/slurm_bucket_array.sh runs
# examples/cluster/move-survey.sbatch as a Slurm job array (the one-node
# cluster of .ci/cluster/slurm.sh) over a bucket prefix, s3://survey/tiles/
# to s3://survey/out/ by --slice shares, every output equal to a local move's.
# When .ci/steps/20-sanitizers.sh left its build, the tests run once more
# against it, and any AddressSanitizer or UBSan report fails the step.
# s3s-fs (crates.io) is built by cargo into a cache folder the first time,
# kept for later runs (4 to 15 minutes on two shared cores, by their load;
# nothing after);
# pytest, boto3 and moto go into a temporary virtual environment, at pinned
# versions. Every server is started on a free port by the tests and stopped
# by its process id; nothing but the cache is left behind.
# BUILD_DIR names the build folder (default: build).
# packages: nginx openssl munge slurmctld slurmd slurm-client
# commands: python3:python3-venv
set -euo pipefail
cd "$(dirname "$0")/../.."

S3S_FS_VERSION=0.14.1
PYTEST_VERSION=9.2.0
BOTO3_VERSION=1.44.23
MOTO_VERSION=5.1.18

build=${BUILD_DIR:-build}
[ -x "$build/tessvane-move" ] && [ -x "$build/mklas" ] ||
  { echo "FAIL: $build/tessvane-move and $build/mklas are not built" >&2; exit 1; }
for command in python3 openssl; do
  command -v "$command" >/dev/null || { echo "FAIL: $command is needed for the object storage tests" >&2; exit 1; }
done
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] ||
  { echo "FAIL: nginx (Debian package nginx) is needed for the object storage tests" >&2; exit 1; }

work=$(mktemp -d /tmp/tessvane-storage.XXXXXX)
trap 'rm -rf "$work"' EXIT

# s3s-fs, built once into the cache.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tessvane/s3s-fs-$S3S_FS_VERSION
if [ ! -x "$cache/bin/s3s-fs" ]; then
  cargo=$(command -v cargo || echo "$HOME/.cargo/bin/cargo")
  [ -x "$cargo" ] || { echo "FAIL: cargo is needed to build s3s-fs $S3S_FS_VERSION" >&2; exit 1; }
  echo "Building s3s-fs $S3S_FS_VERSION into $cache (once; some minutes)"
  CARGO_TARGET_DIR="$work/cargo-target" "$cargo" install --quiet --locked "s3s-fs@$S3S_FS_VERSION" \
    --features binary --root "$cache" >"$work/cargo.log" 2>&1 ||
    { tail -n 40 "$work/cargo.log"; echo "FAIL: cargo could not build s3s-fs $S3S_FS_VERSION" >&2; exit 1; }
fi

python3 -m venv "$work/venv" >"$work/venv.log" 2>&1 ||
  { cat "$work/venv.log"; echo "FAIL: 'python3 -m venv' cannot make a virtual environment" >&2; exit 1; }
"$work/venv/bin/python" -m pip install --disable-pip-version-check -q --no-cache-dir "pytest==$PYTEST_VERSION" \
  "boto3==$BOTO3_VERSION" "moto[server]==$MOTO_VERSION" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; echo "FAIL: pip could not install pytest, boto3 and moto" >&2; exit 1; }

for kind in laz copc; do
  if [ -d "../shared/data/$kind" ]; then
    export "${kind^^}_SAMPLE_DIR=$(cd "../shared/data/$kind" && pwd)"
  else
    echo "No sample folder ../shared/data/$kind beside the clone: its cases skip"
  fi
done

# Both parts run, whatever the first gives.
status=0
PYTHONDONTWRITEBYTECODE=1 BUILD_DIR="$build" S3S_FS="$cache/bin/s3s-fs" MOTO_SERVER="$work/venv/bin/moto_server" TMPDIR="$work" \
  "$work/venv/bin/python" -m pytest -p no:cacheprovider -q -rs tests/storage || status=1
BUILD_DIR="$build" S3S_FS="$cache/bin/s3s-fs" PYTHON="$work/venv/bin/python" PYTHONDONTWRITEBYTECODE=1 \
  timeout 600 tests/storage/slurm_bucket_array.sh || status=1

# The same tests once more against the sanitizers' build, when
# .ci/steps/20-sanitizers.sh left one: the reads fetched ahead and the parts
# sent while the output is written run on threads of their own. Any report
# fails the step.
if [ -x build-asan/tessvane-move ] && [ -x build-asan/mklas ]; then
  mkdir "$work/sanitizer-logs"
  ASAN_OPTIONS="log_path=$work/sanitizer-logs/asan:detect_leaks=1" \
  UBSAN_OPTIONS="log_path=$work/sanitizer-logs/ubsan:print_stacktrace=1:halt_on_error=1" \
  PYTHONDONTWRITEBYTECODE=1 BUILD_DIR=build-asan S3S_FS="$cache/bin/s3s-fs" MOTO_SERVER="$work/venv/bin/moto_server" \
    TMPDIR="$work" "$work/venv/bin/python" -m pytest -p no:cacheprovider -q tests/storage || status=1
  for report in "$work"/sanitizer-logs/*; do
    [ -e "$report" ] || continue
    echo "--- sanitizer report $report"
    cat "$report"
    status=1
  done
fi
exit "$status"
