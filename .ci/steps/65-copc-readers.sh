#!/usr/bin/env bash
# Readers this project did not write agree with its COPC writer. copc_fixture
# writes COPC files of formats 6, 7 and 8 (extra bytes too) from one point to
# several hundred thousand, with small leaves so that the octrees are deep
# (and one with pages of 4 entries, so that its hierarchy has child pages),
# and from the real LAS 1.4 samples (autzen in every format, test1_4 whose
# three scales differ) when a copy lies beside the clone; then
#  - laspy's CopcReader (lazrs backend): a query of the whole box gives every
#    point of the file exactly once, a query of a smaller box exactly the
#    points inside it;
#  - copclib: every node decoded, its points inside its cube, all of them
#    adding up to the file's;
#  - npm copc: the header, the info record and every hierarchy page load,
#    every node decodes with its points inside its cube.
# The same readers read what tessvane-move writes as COPC: LAS of point
# formats 0 to 10 (those with waveform packets with --drop-waveform), a COPC
# file moved by whole units (its octree kept) and turned (its octree built
# anew); and laspy reads a COPC file moved to plain LAS, with no COPC
# records left in it.
# laspy, lazrs and copclib go into a temporary virtual environment, npm copc
# into a temporary folder; nothing is left behind.
# commands: python3:python3-venv node:nodejs npm:npm
set -euo pipefail
cd "$(dirname "$0")/../.."

for tool in copc_fixture mklas tessvane-move; do
  [ -x build/$tool ] || { echo "FAIL: build/$tool is not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 -m venv "$work/venv" >"$work/venv.log" 2>&1 ||
  { cat "$work/venv.log"; echo "FAIL: 'python3 -m venv' cannot make a virtual environment" >&2; exit 1; }
"$work/venv/bin/python" -m pip install --disable-pip-version-check -q --no-cache-dir \
  "laspy[lazrs]==2.7.0" copclib numpy >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; echo "FAIL: pip could not install laspy, lazrs and copclib" >&2; exit 1; }
mkdir -p "$work/npm"
(cd "$work/npm" && npm init -y >/dev/null && npm install --no-audit --no-fund --cache "$work/npm-cache" copc \
  >"$work/npm.log" 2>&1) ||
  { cat "$work/npm.log"; echo "FAIL: npm could not install copc" >&2; exit 1; }

files=()
make() {  # OUT FORMAT COUNT SEED MAX_NODE_POINTS [MAX_PAGE_ENTRIES]
  build/copc_fixture --random "$work/$1" "$2" "$3" "$4" "$5" "${6:-0}"
  files+=("$work/$1")
}
make one-point.copc.laz 6 1 1 100
make f6.copc.laz 6 50000 2 1000
make f7.copc.laz 7 300000 3 5000
make f8.copc.laz 8 120000 4 2000
make f7-default.copc.laz 7 250000 5 0
make f6-pages.copc.laz 6 40000 6 100 4
if [ -d ../shared/data/las14 ]; then
  # Not extrabytes.las: its extra bytes VLR uses types npm copc refuses.
  for las in ../shared/data/las14/autzen_v1.4_f*.las ../shared/data/las14/test1_4.las; do
    [ -e "$las" ] || continue
    out="$work/sample-$(basename "$las" .las).copc.laz"
    if build/copc_fixture "$las" "$out" 2000; then files+=("$out"); fi
  done
fi

# tessvane-move's COPC outputs.
for format in 0 1 2 3 4 5 6 7 8 9 10; do
  minor=2; [ "$format" -ge 4 ] && minor=3; [ "$format" -ge 6 ] && minor=4
  count=20000; [ "$format" = 7 ] && count=250000  # several nodes, for the moves below
  build/mklas "$work/move-f$format.las" "$count" "$format" "$minor" 0 "$((format + 11))"
  build/tessvane-move -q --drop-waveform -o "$work/move-f$format.copc.laz" "$work/move-f$format.las"
  files+=("$work/move-f$format.copc.laz")
done
build/tessvane-move -q -t 10,-20,3 -o "$work/move-translated.copc.laz" "$work/move-f7.copc.laz" \
  --report="$work/translated.json"
grep -q '"octree":"kept"' "$work/translated.json" ||
  { echo "FAIL: the translated COPC file's octree was not kept" >&2; exit 1; }
build/tessvane-move -q -r 30 -c 500000,4000000 -o "$work/move-rotated.copc.laz" "$work/move-f7.copc.laz"
files+=("$work/move-translated.copc.laz" "$work/move-rotated.copc.laz")
build/tessvane-move -q -o "$work/move-plain.las" "$work/move-f7.copc.laz"
"$work/venv/bin/python" - "$work/move-plain.las" <<'PY'
import sys, laspy
las = laspy.read(sys.argv[1])
assert las.header.point_count == 250000, las.header.point_count
left = [v for v in list(las.vlrs) + list(las.evlrs or []) if v.user_id == "copc"]
assert not left, left
print("plain LAS from COPC: 250000 points, no COPC records")
PY

"$work/venv/bin/python" tests/interop/check_copc_readers.py "${files[@]}"
node tests/interop/check_copc_npm.js "$work/npm/node_modules" "${files[@]}"
echo "COPC files read alike by laspy, copclib and npm copc: ${#files[@]}"
