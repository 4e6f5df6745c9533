#!/usr/bin/env python3
"""tessvane-move's reprojection agrees with pyproj, through LAS files.

For each pair of CRSs a LAS file of points in the source CRS is written with
laspy (LAS 1.4 with the source's WKT record, and LAS 1.2 with the source
given by --from-crs), moved by `tessvane-move --to-crs`, and read back with
laspy. Every stored value of the output must be within one stored unit of
pyproj's result for the same point, rounded against the output's scale
factors and offsets; laspy's header.parse_crs() must give the target CRS;
the attributes must be the input's.

pyproj looks for grids in PROJ's data folder of the system too (the one the
command uses), so that a transformation that reads a grid (EGM96 heights) is
the same operation on both sides.

    python3 tests/interop/check_reprojection_with_pyproj.py --move build/tessvane-move

Prints one line per check and closes with "N passed, M failed"; exits
non-zero when anything failed.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import warnings

import laspy
import numpy as np
import pyproj

# (source, target, centre of the points in the source, spread, source scale, epoch)
PAIRS = [
    ("EPSG:32617", "EPSG:4326", (289814.0, 4320978.0, 170.0), 2000.0, 0.001, None),
    ("EPSG:4326", "EPSG:32633", (15.2, 52.1, 80.0), 0.05, 1e-7, None),
    ("EPSG:2992", "EPSG:26910", (637000.0, 850000.0, 400.0), 3000.0, 0.01, None),
    ("EPSG:26910", "EPSG:2992", (494415.87, 4877751.46, 120.0), 1500.0, 0.001, None),
    ("EPSG:32633", "EPSG:3857", (500000.0, 5761038.2, 50.0), 2500.0, 0.001, None),
    ("EPSG:4979", "EPSG:4326+5773", (10.0, 50.0, 300.0), 0.02, 1e-7, None),
    ("EPSG:7912", "EPSG:7931", (10.0, 50.0, 250.0), 0.02, 1e-8, 2020.0),
]

passed = 0
failed = 0


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
        print("ok   " + what)
    else:
        failed += 1
        print("FAIL " + what)


def round_half_away(v):
    return np.sign(v) * np.floor(np.abs(v) + 0.5)


def make_input(path, source, centre, spread, scale, minor, rng):
    n = 2000
    header = laspy.LasHeader(point_format=6 if minor == 4 else 3, version="1.%d" % minor)
    header.scales = np.array([scale, scale, 0.001])
    header.offsets = np.array([round(centre[0], 2), round(centre[1], 2), 0.0])
    if minor == 4:
        header.add_crs(pyproj.CRS(source))
    las = laspy.LasData(header)
    las.x = centre[0] + rng.uniform(-spread, spread, n)
    las.y = centre[1] + rng.uniform(-spread, spread, n)
    las.z = centre[2] + rng.uniform(-20.0, 20.0, n)
    las.intensity = rng.integers(0, 65535, n)
    las.classification = rng.integers(0, 31, n)
    las.gps_time = np.sort(rng.uniform(0, 1e6, n))
    las.write(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--move", required=True, help="the tessvane-move executable")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    # Grids from the system's PROJ data too (pyproj's wheels carry none).
    for folder in ("/usr/share/proj", os.environ.get("PROJ_DATA", "")):
        if folder and os.path.isdir(folder):
            pyproj.datadir.append_data_dir(folder)
    rng = np.random.default_rng(7)
    with tempfile.TemporaryDirectory() as work:
        for source, target, centre, spread, scale, epoch in PAIRS:
            for minor in (4, 2):
                what = "%s -> %s, LAS 1.%d%s" % (source, target, minor, " at %g" % epoch if epoch else "")
                src = os.path.join(work, "in.las")
                out = os.path.join(work, "out.las")
                make_input(src, source, centre, spread, scale, minor, rng)
                command = [args.move, src, "--to-crs=" + target, "-o", out, "-q"]
                if minor != 4:
                    command.append("--from-crs=" + source)
                if epoch:
                    command.append("--epoch=%g" % epoch)
                run = subprocess.run(command, capture_output=True, text=True)
                if run.returncode != 0:
                    check(False, what + ": tessvane-move exit %d: %s" % (run.returncode, run.stderr.strip()))
                    continue
                a = laspy.read(src)
                b = laspy.read(out)
                transformer = pyproj.Transformer.from_crs(source, target, always_xy=True)
                x, y, z = np.asarray(a.x), np.asarray(a.y), np.asarray(a.z)
                if epoch:
                    ex, ey, ez, _ = transformer.transform(x, y, z, np.full_like(x, epoch))
                else:
                    ex, ey, ez = transformer.transform(x, y, z)
                worst = 0.0
                for axis, expected in enumerate((ex, ey, ez)):
                    stored = np.asarray(b.points.array[["X", "Y", "Z"][axis]], dtype=np.float64)
                    want = round_half_away((np.asarray(expected) - b.header.offsets[axis]) / b.header.scales[axis])
                    worst = max(worst, float(np.max(np.abs(stored - want))))
                check(worst <= 1.0, what + ": stored values within %g stored units of pyproj's (at most 1)" % worst)
                written = b.header.parse_crs()
                wanted = pyproj.CRS(target)
                if minor != 4 and wanted.is_compound:
                    # laspy reads the horizontal keys alone: the vertical
                    # CRS is checked in the key directory itself (key 4096).
                    keys = b.header.vlrs.get("GeoKeyDirectoryVlr")[0].geo_keys
                    vertical = [k.value_offset for k in keys if k.id == 4096]
                    check(vertical == [wanted.sub_crs_list[1].to_epsg()],
                          what + ": the GeoTIFF keys name the vertical CRS %s" % vertical)
                    wanted = wanted.sub_crs_list[0]
                check(written is not None and written.equals(wanted, ignore_axis_order=True),
                      what + ": laspy reads the output's CRS as %s" % (written.name if written else None))
                same = all(np.array_equal(a[f], b[f]) for f in ("intensity", "classification", "gps_time"))
                check(same and len(a.points) == len(b.points), what + ": attributes kept")
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
