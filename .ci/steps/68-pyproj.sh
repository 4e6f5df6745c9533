#!/usr/bin/env bash
# The CRS engine agrees with pyproj and laspy: tests/crs/crs_probe transforms
# a table of points between pairs of CRSs and tests/interop/check_crs_with_pyproj.py
# compares them with pyproj's within one stored unit, checks that a missing
# grid and a ballpark-only transformation are refused (where pyproj falls
# back quietly), and has laspy read back the CRS records the engine writes
# (the WKT record of LAS 1.4, the GeoTIFF keys of LAS 1.0-1.3); then it
# moves LAS files with tessvane-move --to-crs and compares every stored
# value with pyproj's, case by case (tests/interop/move_crs_cases.py): Z
# converted between units where neither CRS has heights, a 2D source onto a
# compound target (refused; --from-vertical-crs=ellipsoidal through EGM96;
# --heights=keep), geocentric sources, the output's scale factors, --to-crs
# among the motion's steps, and --operation where the best operation's grid
# is missing; the report must name pyproj's operation. The shared autzen and
# UTM 17N samples are moved too when LAS_SAMPLE_DIR is set (skipped, with a
# message, when not). pyproj reads the system's grids (/usr/share/proj) as
# the engine does, never the network.
# pyproj and laspy are installed with pip into a temporary virtual
# environment, at pinned versions; nothing is left behind.
# packages: libproj-dev proj-data
# commands: python3:python3-venv
set -euo pipefail
cd "$(dirname "$0")/../.."

PYPROJ_VERSION=3.7.2
LASPY_VERSION=2.7.0

[ -x build/tests/crs/crs_probe ] || { echo "FAIL: build/tests/crs/crs_probe is not built" >&2; exit 1; }
[ -x build/tessvane-move ] || { echo "FAIL: build/tessvane-move is not built" >&2; exit 1; }
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for the pyproj check" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 -m venv "$work/venv" >"$work/venv.log" 2>&1 ||
  { cat "$work/venv.log"; echo "FAIL: 'python3 -m venv' cannot make a virtual environment" >&2; exit 1; }
"$work/venv/bin/python" -m pip install --disable-pip-version-check -q --no-cache-dir \
  "pyproj==$PYPROJ_VERSION" "laspy==$LASPY_VERSION" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; echo "FAIL: pip could not install pyproj $PYPROJ_VERSION and laspy $LASPY_VERSION" >&2; exit 1; }

# pyproj's own PROJ data and the system's grids, never the network: the engine runs offline too.
PROJ_NETWORK=OFF "$work/venv/bin/python" tests/interop/check_crs_with_pyproj.py --probe build/tests/crs/crs_probe \
  --move build/tessvane-move
