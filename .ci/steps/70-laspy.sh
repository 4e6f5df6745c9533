#!/usr/bin/env bash
# A second reader agrees with tessvane-move: laspy, a LAS library this project
# did not write, reads the inputs and outputs of tessvane-move and
# tests/interop/check_with_laspy.py compares them. The inputs are the real
# sample files (../shared/data/las and ../shared/data/las14, when a copy lies
# beside the clone) and files of every version / point format pairing that
# mklas makes, with extra bytes, VLRs, EVLRs, waveform data and none of them,
# one with no record; each is turned about its box centre and shifted, only
# shifted, and not moved at all. For each output: point count, version, point
# format, record length, every coordinate against the motion computed in
# Python, every other dimension (extra bytes included), the turned wave
# packet vectors, the VLRs and EVLRs, the header box against the points, the
# scale factors and offsets, and the bytes that must pass through unchanged;
# with no motion, a byte-for-byte copy. The checker first breaks a good output
# on purpose (an attribute, a VLR and a wave vector byte) and makes sure each
# break is caught.
# laspy is installed with pip into a temporary virtual environment, at a
# pinned version; nothing is left behind. The machine's own python3 serves
# when it has one: Debian's is installed only when there is none.
# commands: python3:python3-venv
set -euo pipefail
cd "$(dirname "$0")/../.."

LASPY_VERSION=2.7.0

[ -x build/tessvane-move ] && [ -x build/mklas ] ||
  { echo "FAIL: build/tessvane-move and build/mklas are not built" >&2; exit 1; }
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for the laspy check" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 -m venv "$work/venv" >"$work/venv.log" 2>&1 ||
  { cat "$work/venv.log"; echo "FAIL: 'python3 -m venv' cannot make a virtual environment" >&2; exit 1; }
# Its own pip cache, so that nothing is left behind.
"$work/venv/bin/python" -m pip install --disable-pip-version-check -q --no-cache-dir "laspy==$LASPY_VERSION" \
  >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; echo "FAIL: pip could not install laspy $LASPY_VERSION" >&2; exit 1; }

samples=()
for folder in ../shared/data/las ../shared/data/las14; do
  if [ -d "$folder" ]; then
    samples+=(--samples "$folder")
  else
    echo "No sample folder $folder beside the clone: only generated files for it"
  fi
done

"$work/venv/bin/python" tests/interop/check_with_laspy.py \
  --tessvane-move build/tessvane-move --mklas build/mklas "${samples[@]}"
