#!/usr/bin/env bash
# The project's LAZ codec (engine/laz/) against the LiDAR field's own, both
# ways and byte for byte: tests/interop/check_laz_with_references.py has the
# field's reference compressor (laszip, through laspy and its C functions),
# lazrs and laz-perf (a WASM decoder, run by
# tests/interop/decode_with_lazperf.mjs) compress files of every point format
# that ours must decode exactly, decode what tessvane-move writes, moved and
# not, and compares our compressed bytes with the reference compressor's; then
# the round trips of tessvane-move alone and the sample LAZ files
# (../shared/data/laz, when a copy lies beside the clone). LAZ output that
# tessvane-move still refuses ("cannot write it as LAZ") is reported as not
# written yet and neither passes nor fails.
# The references are installed at pinned versions into temporary places (a
# virtual environment, an npm prefix with its own cache) that are removed at
# the end; nothing of the product needs them. The machine's own python3 and
# node serve when it has them.
# commands: python3:python3-venv node:nodejs npm:npm
set -euo pipefail
cd "$(dirname "$0")/../.."

LASPY_VERSION=2.7.0
LASZIP_VERSION=0.3.0
LAZRS_VERSION=0.8.2
NUMPY_VERSION=2.4.6
LAZ_PERF_VERSION=0.0.7

[ -x build/tessvane-move ] && [ -x build/mklas ] ||
  { echo "FAIL: build/tessvane-move and build/mklas are not built" >&2; exit 1; }
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for the LAZ reference check" >&2; exit 1; }
command -v node >/dev/null && command -v npm >/dev/null ||
  { echo "FAIL: node and npm are needed for the LAZ reference check" >&2; exit 1; }
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 18 ] || { echo "FAIL: node $node_major is too old for laz-perf's check (18 or later)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 -m venv "$work/venv" >"$work/venv.log" 2>&1 ||
  { cat "$work/venv.log"; echo "FAIL: 'python3 -m venv' cannot make a virtual environment" >&2; exit 1; }
"$work/venv/bin/python" -m pip install --disable-pip-version-check -q --no-cache-dir \
  "laspy==$LASPY_VERSION" "laszip==$LASZIP_VERSION" "lazrs==$LAZRS_VERSION" "numpy==$NUMPY_VERSION" \
  >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; echo "FAIL: pip could not install laspy $LASPY_VERSION, laszip $LASZIP_VERSION," \
      "lazrs $LAZRS_VERSION, numpy $NUMPY_VERSION" >&2; exit 1; }

npm install --prefix "$work/lazperf" --cache "$work/npm-cache" --no-audit --no-fund --no-save --loglevel=error \
  "laz-perf@$LAZ_PERF_VERSION" >"$work/npm.log" 2>&1 ||
  { cat "$work/npm.log"; echo "FAIL: npm could not install laz-perf $LAZ_PERF_VERSION" >&2; exit 1; }

samples=()
if [ -d ../shared/data/laz ]; then
  samples=(--samples ../shared/data/laz)
else
  echo "No sample folder ../shared/data/laz beside the clone: only generated files"
fi

"$work/venv/bin/python" tests/interop/check_laz_with_references.py \
  --tessvane-move build/tessvane-move --mklas build/mklas --lazperf-modules "$work/lazperf" "${samples[@]}"
