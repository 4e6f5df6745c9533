#!/usr/bin/env python3
"""The CRS engine agrees with pyproj and laspy.

tests/crs/crs_probe (the engine driven from text) transforms a table of
points between pairs of CRSs; pyproj, a PROJ binding this project did not
write, transforms the same points, and the two must agree within one stored
unit (0.001 of a linear unit, 1e-8 degree). Pairs whose operation needs no
grid are used, so that both sides use the same operation: pyproj's wheels
carry no grids and fall back silently to coarser operations, which the engine
refuses to do; those refusals are checked too.

Then the CRS records the engine writes for a target CRS (the WKT record of
LAS 1.4, the GeoTIFF keys of LAS 1.0-1.3) are put into small LAS files with
laspy, read back with laspy, and laspy's header.parse_crs() must give the
target CRS; pyproj must identify a written WKT by the target's EPSG code.

Last, with --move, LAS files of points in a source CRS are written with
laspy (LAS 1.4 with the source's WKT record, LAS 1.2 with the source given
by --from-crs) and moved by `tessvane-move --to-crs`: every stored value of
the output must be within one stored unit of pyproj's result rounded against
the output's scale factors and offsets (Z between CRSs without heights:
pyproj's, which it leaves alone, in the target's unit), laspy must read the
target CRS, and the attributes must be the input's. Then the tables of
move_crs_cases.py move laspy-made files and, when LAS_SAMPLE_DIR names the
shared samples, the autzen files (Oregon Lambert in international feet) and
test_utm17.las: heights converted between units, a source without heights
onto a compound target (refused, --from-vertical-crs=ellipsoidal through the
EGM96 grid, --heights=keep), geocentric points into 2D and 3D targets, the
output's scale factors, --to-crs among the motion's steps (a matrix before,
a shift after, a Helmert between geocentric and back), and --operation on
NTF to RGF93 v1 (by index, code and pipeline); the operation the report
names must be pyproj's. pyproj reads grids from the system's PROJ data too
(/usr/share/proj, PROJ_DATA), offline, so that both use the same grids.

    LAS_SAMPLE_DIR=/work/shared/data/las PROJ_NETWORK=OFF \
      python3 tests/interop/check_crs_with_pyproj.py --probe build/tests/crs/crs_probe --move build/tessvane-move

Prints one line per check and closes with "N passed, M failed"; exits
non-zero when anything failed.
"""

import argparse
import os
import tempfile
import warnings
import io
import subprocess
import sys

import laspy
import numpy as np
import pyproj

from move_crs_cases import check_move_cases, height_factor

# (source, target, points (x, y, z) in the source's visualisation order, epoch)
PAIRS = [
    ("EPSG:4277", "EPSG:27700", [(0.5, 50.5, 0.0), (-3.2, 55.9, 10.0), (1.75, 52.6, 0.0)], None),
    ("EPSG:2992", "EPSG:26910", [(637000.0, 850000.0, 400.0), (635619.2, 848899.7, 0.0), (1312335.958, 0.0, 0.0)], None),
    ("EPSG:26910", "EPSG:4269", [(494415.87, 4877751.46, 12.0), (600000.0, 5000000.0, 0.0)], None),
    ("EPSG:4326", "EPSG:32633", [(15.0, 52.0, 0.0), (12.5, -33.3, 0.0), (17.9, 0.1, 0.0)], None),
    ("EPSG:32633", "EPSG:4326", [(500000.0, 5761038.2, 0.0), (300000.0, 100000.0, 0.0)], None),
    ("EPSG:3857", "EPSG:4326", [(-13692297.37, 5621521.49, 0.0), (1113194.91, 6446275.84, 0.0)], None),
    ("EPSG:2154", "EPSG:4171", [(700000.0, 6600000.0, 0.0), (350000.0, 6700000.0, 0.0)], None),
    ("EPSG:2258", "EPSG:26913", [(1640416.667, 1500000.0, 5000.0), (1700000.0, 1450000.0, 0.0)], None),
    ("EPSG:7912", "EPSG:7931", [(10.0, 50.0, 0.0), (2.35, 48.85, 100.0)], 2020.0),
    ("EPSG:7912", "EPSG:7931", [(10.0, 50.0, 0.0)], 2010.0),
]

# (source, target, what the refusal names)
REFUSALS = [
    ("EPSG:4277", "EPSG:4258", "uk_os_OSTN15_NTv2_OSGBtoETRS.tif"),
    ("EPSG:4283", "EPSG:4258", "ballpark"),
]

# (target, LAS minor version, extra probe arguments). Every target also
# checks that pyproj identifies the written WKT by the target's EPSG code
# (for EPSG:h+v without a compound code: a compound of h and v).
RECORDS = [
    ("EPSG:2992", 4, []),
    ("EPSG:2992", 2, []),
    ("EPSG:4269", 2, []),
    ("EPSG:26910", 3, []),
    ("EPSG:2992+5703", 2, []),
    ("EPSG:2992+5703", 4, []),
    ("EPSG:4979", 4, []),
    ("EPSG:7912", 4, ["--epoch", "2020.5"]),
    ("EPSG:4326", 4, []),
    ("EPSG:4326", 2, []),
    ("EPSG:32610", 4, []),
    ("EPSG:32610", 2, []),
    ("EPSG:2193", 4, []),
    ("EPSG:2193", 2, []),
    ("EPSG:2154", 4, []),
    ("EPSG:2154", 2, []),
    ("EPSG:3857", 4, []),
    ("EPSG:3857", 2, []),
    ("EPSG:6340", 4, []),
    ("EPSG:6340", 2, []),
    ("EPSG:6340+5703", 4, []),
    ("EPSG:6340+5703", 2, []),
    ("EPSG:32610+5773", 4, []),
    ("EPSG:32610+5773", 3, []),
    ("EPSG:7415", 4, []),
]

# tessvane-move --to-crs through LAS files: (source, target, centre of the
# points in the source, spread, source scale, epoch)
MOVES = [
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


def report(ok, text):
    global passed, failed
    if ok:
        passed += 1
        print("ok    " + text)
    else:
        failed += 1
        print("FAIL  " + text)


def unit_tolerance(crs):
    """One stored unit: 0.001 of the axis unit, or 1e-8 degree."""
    unit = crs.axis_info[0].unit_name
    return 1e-8 if "degree" in unit else 1e-3


def probe(args, stdin=""):
    run = subprocess.run(args, input=stdin, capture_output=True, text=True)
    return run.returncode, run.stdout


def check_pairs(path):
    for source, target, points, epoch in PAIRS:
        args = [path, "transform", source, target]
        if epoch is not None:
            args += ["--epoch", str(epoch)]
        status, out = probe(args, "".join("%r %r %r\n" % p for p in points))
        label = "%s -> %s%s" % (source, target, "" if epoch is None else " at %s" % epoch)
        if status != 0:
            report(False, label + ": the engine refused: " + out.strip())
            continue
        lines = out.splitlines()
        ours = [tuple(float(v) for v in line.split()) for line in lines[1:]]
        transformer = pyproj.Transformer.from_crs(source, target, always_xy=True)
        tolerance = unit_tolerance(pyproj.CRS.from_user_input(target))
        worst = 0.0
        for (x, y, z), mine in zip(points, ours):
            if epoch is None:
                theirs = transformer.transform(x, y, z)
            else:
                theirs = transformer.transform(x, y, z, epoch)[:3]
            worst = max(worst, abs(theirs[0] - mine[0]), abs(theirs[1] - mine[1]))
        ok = len(ours) == len(points) and worst <= tolerance
        report(ok, "%s (%s): %d points, largest difference %.3g (tolerance %g)"
               % (label, lines[0], len(ours), worst, tolerance))


def check_refusals(path):
    for source, target, named in REFUSALS:
        status, out = probe([path, "transform", source, target], "")
        group = pyproj.transformer.TransformerGroup(source, target, always_xy=True)
        fallback = group.transformers[0].description if group.transformers else "nothing"
        report(status == 2 and named in out,
               "%s -> %s refused naming %s (pyproj would use: %s)" % (source, target, named, fallback))


def las_with(records, wktbit, minor):
    header = laspy.LasHeader(version="1.%d" % minor, point_format=6 if minor == 4 else 3)
    header.scales = np.array([0.01, 0.01, 0.01])
    for user_id, record_id, payload in records:
        header.vlrs.append(laspy.VLR(user_id, record_id, "", payload))
    if wktbit:
        header.global_encoding.wkt = True
    las = laspy.LasData(header)
    las.x = np.array([1.0])
    las.y = np.array([2.0])
    las.z = np.array([3.0])
    stream = io.BytesIO()
    las.write(stream)
    stream.seek(0)
    return laspy.read(stream)


def expected_codes(target):
    """The EPSG code pyproj must identify the written WKT by, or (h, v) for
    EPSG:h+v where the database has no compound code for the pair."""
    wanted = pyproj.CRS.from_user_input(target)
    if wanted.to_epsg() is not None:
        return wanted.to_epsg()
    if target.startswith("EPSG:") and "+" in target:
        return tuple(int(part) for part in target[5:].split("+"))
    return None


def check_wkt_identifies(label, target, records):
    wkts = [payload for user_id, record_id, payload in records if user_id == "LASF_Projection" and record_id == 2112]
    if len(wkts) != 1:
        report(False, "%s: %d WKT records written" % (label, len(wkts)))
        return
    wkt = wkts[0].split(b"\0")[0].decode()
    expected = expected_codes(target)
    try:
        written = pyproj.CRS(wkt)
    except pyproj.exceptions.CRSError as error:
        report(False, "%s: pyproj cannot read the WKT: %s" % (label, error))
        return
    if isinstance(expected, tuple):
        found = tuple(sub.to_epsg() for sub in written.sub_crs_list) if written.is_compound else (written.to_epsg(),)
    else:
        found = written.to_epsg()
    report(found == expected, "%s: pyproj identifies the %s record as %s (want %s)"
           % (label, wkt.split("[")[0], found, expected))


def check_records(path):
    for target, minor, extra in RECORDS:
        label = "%s as LAS 1.%d %s" % (target, minor, " ".join(extra))
        status, out = probe([path, "records", target, str(minor)] + extra)
        if status != 0:
            report(False, label + ": " + out.strip())
            continue
        wktbit = False
        records = []
        for line in out.splitlines():
            parts = line.split()
            if parts[0] == "wktbit":
                wktbit = parts[1] == "1"
            elif parts[0] == "record":
                records.append((parts[1], int(parts[2]), bytes.fromhex(parts[3])))
        if wktbit:
            check_wkt_identifies(label, target, records)
        try:
            las = las_with(records, wktbit, minor)
            crs = las.header.parse_crs()
        except Exception as error:  # laspy or pyproj refusing the records
            report(False, "%s: laspy cannot read the records: %s" % (label, error))
            continue
        wanted = pyproj.CRS.from_user_input(target)
        if wanted.is_compound and not wktbit:
            # laspy's GeoTIFF reader takes the horizontal CRS only: the
            # vertical one is checked in the keys laspy parsed.
            keys = {key.id: key.value_offset for vlr in las.header.vlrs if hasattr(vlr, "geo_keys")
                    for key in vlr.geo_keys}
            horizontal, vertical = wanted.sub_crs_list
            same = (crs is not None and crs == horizontal and crs.to_epsg() == horizontal.to_epsg() and
                    keys.get(4096) == vertical.to_epsg())
        else:
            same = crs is not None and crs == wanted
            if "--epoch" in extra:
                # The coordinate epoch rides along as a remark: the CRS itself must be the same.
                same = crs is not None and crs.equals(wanted, ignore_axis_order=True)
        report(same, "%s: laspy reads %s" % (label, None if crs is None else crs.name))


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


def use_system_grids():
    """Grids from the system's PROJ data too (pyproj's wheels carry none), so
    that an operation that reads a grid (EGM96 heights, NTF to RGF93) is the
    same on both sides; found on disk, never over the network."""
    for folder in ("/usr/share/proj", os.environ.get("PROJ_DATA", "")):
        if folder and os.path.isdir(folder):
            pyproj.datadir.append_data_dir(folder)


def check_moves(move):
    """tessvane-move's outputs: stored values against pyproj's, the CRS laspy reads, attributes kept."""
    rng = np.random.default_rng(7)
    with tempfile.TemporaryDirectory() as work:
        for source, target, centre, spread, scale, epoch in MOVES:
            for minor in (4, 2):
                what = "%s -> %s, LAS 1.%d%s" % (source, target, minor, " at %g" % epoch if epoch else "")
                src = os.path.join(work, "in.las")
                out = os.path.join(work, "out.las")
                make_input(src, source, centre, spread, scale, minor, rng)
                command = [move, src, "--to-crs=" + target, "-o", out, "-q"]
                if minor != 4:
                    command.append("--from-crs=" + source)
                if epoch:
                    command.append("--epoch=%g" % epoch)
                run = subprocess.run(command, capture_output=True, text=True)
                if run.returncode != 0:
                    report(False, what + ": tessvane-move exit %d: %s" % (run.returncode, run.stderr.strip()))
                    continue
                a = laspy.read(src)
                b = laspy.read(out)
                transformer = pyproj.Transformer.from_crs(source, target, always_xy=True)
                x, y, z = np.asarray(a.x), np.asarray(a.y), np.asarray(a.z)
                if epoch:
                    ex, ey, ez, _ = transformer.transform(x, y, z, np.full_like(x, epoch))
                else:
                    ex, ey, ez = transformer.transform(x, y, z)
                # Between CRSs without heights pyproj leaves Z alone: it is
                # in the source's unit and goes into the target's.
                ez = np.asarray(ez) * height_factor(pyproj.CRS(source), pyproj.CRS(target))
                worst = 0.0
                for axis, expected in enumerate((ex, ey, ez)):
                    stored = np.asarray(b.points.array[["X", "Y", "Z"][axis]], dtype=np.float64)
                    want = round_half_away((np.asarray(expected) - b.header.offsets[axis]) / b.header.scales[axis])
                    worst = max(worst, float(np.max(np.abs(stored - want))))
                report(worst <= 1.0, what + ": stored values within %g stored units of pyproj's (at most 1)" % worst)
                written = b.header.parse_crs()
                wanted = pyproj.CRS(target)
                if minor != 4 and wanted.is_compound:
                    # laspy reads the horizontal keys alone: the vertical
                    # CRS is checked in the key directory itself (key 4096).
                    keys = b.header.vlrs.get("GeoKeyDirectoryVlr")[0].geo_keys
                    vertical = [k.value_offset for k in keys if k.id == 4096]
                    report(vertical == [wanted.sub_crs_list[1].to_epsg()],
                          what + ": the GeoTIFF keys name the vertical CRS %s" % vertical)
                    wanted = wanted.sub_crs_list[0]
                report(written is not None and written.equals(wanted, ignore_axis_order=True),
                      what + ": laspy reads the output's CRS as %s" % (written.name if written else None))
                same = all(np.array_equal(a[f], b[f]) for f in ("intensity", "classification", "gps_time"))
                report(same and len(a.points) == len(b.points), what + ": attributes kept")


def main():
    # pyproj warns when it falls back for want of a grid; the refusal checks report that.
    warnings.simplefilter("ignore", UserWarning)
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--probe", required=True, help="path of the built crs_probe")
    parser.add_argument("--move", help="path of the built tessvane-move: also check its reprojection")
    args = parser.parse_args()
    print("pyproj %s (PROJ %s), laspy %s" % (pyproj.__version__, pyproj.proj_version_str, laspy.__version__))
    check_pairs(args.probe)
    check_refusals(args.probe)
    check_records(args.probe)
    if args.move:
        use_system_grids()
        check_moves(args.move)
        with tempfile.TemporaryDirectory() as work:
            check_move_cases(args.move, report, work)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
