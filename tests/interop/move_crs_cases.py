"""tessvane-move --to-crs against pyproj, case by case.

Each table below moves LAS files, written here with laspy or taken from the
shared samples (skipped with a message when absent), through the built
tessvane-move, and compares every stored value with pyproj's result rounded
against the output's scale factors and offsets (at most one stored unit
apart), the report's `reprojection` entry with what the case means, and,
where pyproj has the same operation installed, the operation's name:

- HEIGHT_UNITS: neither CRS has heights, so Z is pyproj's (which leaves it
  alone) times the size of the source's unit in the target's (feet to metres,
  metres beside degrees); the report says `unit-converted`.
- COMPOUND: a source without heights onto a compound target is refused; with
  --from-vertical-crs=ellipsoidal it is pyproj's source made 3D into the
  compound target (through the EGM96 grid on both sides); with --heights=keep
  Z stays as stored.
- GEOCENTRIC: geocentric points into 2D and 3D targets: X, Y and Z through
  pyproj to the target made 3D, Z the ellipsoidal height.
- SCALES: the output's grid on the ground within twice the input's, scale
  factors kept across angles and lengths refused, a coarser grid refused
  unless given as numbers.
- CHAINS: steps before --to-crs in the source CRS, after it in the target's,
  a Helmert between two changes of CRS, computed here with numpy.
- OPERATIONS: NTF to RGF93 v1, whose best operation needs a grid that is not
  installed: refused, and with --operation (the index --list-operations
  prints, the transformation's code, pyproj's pipeline) the same values as
  pyproj's operation through the installed grid.
"""

import json
import math
import os
import re
import subprocess

import laspy
import numpy as np
import pyproj
from pyproj.transformer import TransformerGroup

POINTS = 300


# ---------------------------------------------------------------- inputs

class Made:
    """A LAS file written here with laspy: points spread about `centre`
    (given in `generated_in` when that is not the source CRS), LAS 1.4 with
    the source's WKT record or LAS 1.2 with the source given by --from-crs."""

    def __init__(self, source, centre, spread, scale, minor=4, generated_in=None, z_scale=0.001):
        self.source, self.centre, self.spread, self.scale = source, centre, spread, scale
        self.minor, self.generated_in, self.z_scale = minor, generated_in, z_scale

    def label(self):
        return "%s LAS 1.%d" % (self.source, self.minor)

    def prepare(self, work, rng):
        """(path to move, path laspy reads the points from, options naming the source, pyproj source CRS)"""
        path = os.path.join(work, "made.las")
        header = laspy.LasHeader(point_format=6 if self.minor == 4 else 3, version="1.%d" % self.minor)
        cx, cy, cz = self.centre
        x = cx + rng.uniform(-self.spread, self.spread, POINTS)
        y = cy + rng.uniform(-self.spread, self.spread, POINTS)
        z = cz + rng.uniform(-20.0, 20.0, POINTS)
        if self.generated_in:
            x, y, z = pyproj.Transformer.from_crs(self.generated_in, self.source, always_xy=True).transform(x, y, z)
        header.scales = np.array([self.scale, self.scale, self.z_scale])
        header.offsets = np.array([round(float(np.mean(x)), 2), round(float(np.mean(y)), 2), round(float(np.mean(z)))])
        if self.minor == 4:
            header.add_crs(pyproj.CRS(self.source))
        las = laspy.LasData(header)
        las.x, las.y, las.z = x, y, z
        las.intensity = rng.integers(0, 65535, POINTS)
        las.write(path)
        options = [] if self.minor == 4 else ["--from-crs=" + self.source]
        return path, path, options, pyproj.CRS(self.source)


class Sample:
    """A shared sample file, read in place; a LAZ file's points are read by
    laspy from its LAS twin (laspy here has no LAZ backend)."""

    def __init__(self, path, twin=None):
        self.path, self.twin = path, twin

    def label(self):
        return os.path.basename(self.path)

    def prepare(self, work, rng):
        """As Made.prepare; None when LAS_SAMPLE_DIR names no folder or the
        file is not beside it ("las14" and "laz" are its siblings)."""
        named = os.environ.get("LAS_SAMPLE_DIR", "")
        if not named or not os.path.isdir(named):
            return None
        folder = os.path.dirname(os.path.abspath(named))
        path = os.path.join(folder, self.path)
        twin = os.path.join(folder, self.twin) if self.twin else path
        if not (os.path.isfile(path) and os.path.isfile(twin)):
            return None
        return path, twin, [], laspy.read(twin).header.parse_crs()


# ---------------------------------------------------------------- tables

AUTZEN_LAS12 = Sample("laz/autzen_v1.2_f3.las")
AUTZEN_LAZ = Sample("laz/autzen_v1.2_f3.laz", twin="laz/autzen_v1.2_f3.las")
AUTZEN_LAS14 = Sample("las14/autzen_v1.4_f6.las")
OREGON_FT = (637000.0, 850000.0, 400.0)
OREGON_UTM = (494415.87, 4877751.46, 120.0)
UTM17 = (289814.0, 4320978.0, 170.0)

# Neither CRS has heights: (input, target, options, transformation pyproj
# must pick among its candidates, or None for its best)
HEIGHT_UNITS = [
    (Made("EPSG:2992", OREGON_FT, 3000.0, 0.01, 4), "EPSG:26910", [], None),
    (Made("EPSG:2992", OREGON_FT, 3000.0, 0.01, 2), "EPSG:26910", [], None),
    # NAD83 to WGS 84's best operation here needs us_noaa_WO.tif, which
    # PROJ's data packages do not carry: the null transformation is chosen.
    (Made("EPSG:2992", OREGON_FT, 3000.0, 0.01, 4), "EPSG:4326", ["--operation=EPSG:1188"], "NAD83 to WGS 84 (1)"),
    (Made("EPSG:26910", OREGON_UTM, 1500.0, 0.001, 4), "EPSG:2992", [], None),
    (Made("EPSG:26910", OREGON_UTM, 1500.0, 0.001, 2), "EPSG:32610", ["--operation=EPSG:1188"],
     "NAD83 to WGS 84 (1)"),
    (AUTZEN_LAS12, "EPSG:32610", [], None),
    (AUTZEN_LAZ, "EPSG:32610", [], None),
    (AUTZEN_LAS14, "EPSG:32610", [], None),
    (AUTZEN_LAS14, "EPSG:32610", ["--operation=EPSG:1580"], "NAD83(HARN) to WGS 84 (1)"),
]

# A source without heights onto a compound target: (input, target)
COMPOUND_INPUTS = [
    (Made("EPSG:32617", UTM17, 2000.0, 0.001, 4), "EPSG:32617+5773"),
    (Made("EPSG:32617", UTM17, 2000.0, 0.001, 2), "EPSG:32617+5773"),
    (Sample("las/test_utm17.las"), "EPSG:32617+5773"),
]
# (options, what becomes of Z: refused, transformed or kept)
COMPOUND = [
    ([], "refused"),
    (["--from-vertical-crs=ellipsoidal"], "transformed"),
    (["--heights=keep"], "kept"),
]

AUTZEN_GEOCENTRIC = [Made("EPSG:4978", (-123.07, 44.05, 150.0), 0.01, 0.001, minor, generated_in="EPSG:4979")
                     for minor in (4, 2)]
# Geocentric points: (target, the 3D CRS pyproj transforms into, whether Z
# holds heights the target does not name)
GEOCENTRIC = [
    ("EPSG:4326", "EPSG:4979", True),
    ("EPSG:32610", "EPSG:32610 made 3D", True),
    ("EPSG:4979", "EPSG:4979", False),
]

# The output's grid: (input, target, options, refusal naming this text, or
# None: the grid on the ground is within twice the input's)
SCALES = [
    (Made("EPSG:32610", OREGON_UTM, 1500.0, 0.01), "EPSG:4326", ["--scale-factors=keep"], "--scale-factors=keep"),
    (Made("EPSG:4326", (-123.07, 44.05, 80.0), 0.02, 1e-7), "EPSG:32610", ["--scale-factors=keep"],
     "--scale-factors=keep"),
    (Made("EPSG:2992", OREGON_FT, 3000.0, 0.01, z_scale=0.01), "EPSG:26910", ["--scale-factors=keep"], "coarser"),
    (Made("EPSG:2992", OREGON_FT, 3000.0, 0.01, z_scale=0.01), "EPSG:26910", ["--scale-factors=0.01,0.01,0.01"], None),
    (Made("EPSG:2992", OREGON_FT, 3000.0, 0.01, z_scale=0.01), "EPSG:26910", [], None),
    (Made("EPSG:26910", OREGON_UTM, 1500.0, 0.01, z_scale=0.01), "EPSG:2992", [], None),
    (Made("EPSG:32610", OREGON_UTM, 1500.0, 0.01, z_scale=0.01), "EPSG:4326", [], None),
    (Made("EPSG:32610", OREGON_UTM, 1500.0, 0.001), "EPSG:4326", [], None),
    (Made("EPSG:4326", (-123.07, 44.05, 80.0), 0.02, 1e-7), "EPSG:32610", [], None),
    (Made("EPSG:4326", (-123.07, 44.05, 80.0), 0.02, 1e-7), "EPSG:2992", ["--operation=EPSG:1188"], None),
    (Made("EPSG:4978", (-123.07, 44.05, 150.0), 0.01, 0.001, generated_in="EPSG:4979"), "EPSG:4326", [], None),
]

# A 3x4 matrix: a turn of 0.3 degree about (494400, 4877700) with a shift and a slight change of scale.
_A = math.radians(0.3)
_C, _S = math.cos(_A), math.sin(_A)
MATRIX = np.array([[_C * 1.0001, -_S, 0.0, 494400 - 494400 * _C * 1.0001 + 4877700 * _S + 12.5],
                   [_S, _C * 1.0001, 0.0, 4877700 - 494400 * _S - 4877700 * _C * 1.0001 - 7.25],
                   [0.0, 0.0, 1.0, 3.0]])
HELMERT = (0.52, -0.31, 0.83, 0.021, -0.013, 0.032, 1.5)  # metres, arc-seconds, ppm

# The motion's steps and changes of CRS in the order written: (input,
# options, target, expected: the steps done here in the same order)
CHAINS = [
    (Made("EPSG:32610", OREGON_UTM, 1500.0, 0.001),
     ["--matrix=" + ",".join("%.17g" % v for v in MATRIX.ravel()), "--to-crs=EPSG:4326"], "EPSG:4326",
     [("matrix", MATRIX), ("crs", "EPSG:32610", "EPSG:4326")]),
    (Made("EPSG:4326", (-123.07, 44.05, 80.0), 0.02, 1e-7),
     ["--to-crs=EPSG:32610", "--translate=100,-250.5,3"], "EPSG:32610",
     [("crs", "EPSG:4326", "EPSG:32610"), ("matrix", np.array([[1, 0, 0, 100], [0, 1, 0, -250.5], [0, 0, 1, 3.0]]))]),
    (Made("EPSG:4979", (-123.07, 44.05, 150.0), 0.02, 1e-8),
     ["--to-crs=EPSG:4978", "--helmert=" + ",".join("%g" % v for v in HELMERT),
      "--helmert-convention=position-vector", "--to-crs=EPSG:4979"], "EPSG:4979",
     [("crs", "EPSG:4979", "EPSG:4978"), ("helmert", HELMERT, "position-vector"), ("crs", "EPSG:4978", "EPSG:4979")]),
    (Made("EPSG:4979", (-123.07, 44.05, 150.0), 0.02, 1e-8),
     ["--to-crs=EPSG:4978", "--helmert=" + ",".join("%g" % v for v in HELMERT),
      "--helmert-convention=coordinate-frame", "--to-crs=EPSG:4979"], "EPSG:4979",
     [("crs", "EPSG:4979", "EPSG:4978"), ("helmert", HELMERT, "coordinate-frame"), ("crs", "EPSG:4978", "EPSG:4979")]),
]

# NTF to RGF93 v1: the best operation needs fr_ign_gr3df97a.tif, which is
# not installed; ntf_r93.gsb is (Debian's proj-data).
NTF_INPUT = Made("EPSG:4275", (2.35, 48.85, 60.0), 0.05, 1e-8)
NTF = ("EPSG:4275", "EPSG:4171", "fr_ign_gr3df97a.tif", "ntf_r93", "RGF93 v1 to NTF (2)")


# ---------------------------------------------------------------- helpers

def has_heights(crs):
    return crs.is_geocentric or len(crs.axis_info) >= 3


def horizontal_unit(crs):
    """Metres in the unit Z is taken in when a CRS has no heights: its
    linear unit, metres beside angles."""
    return 1.0 if crs.is_geographic else crs.axis_info[0].unit_conversion_factor


def height_factor(source, target, stated=None):
    """What Z is multiplied by between two CRSs without heights (1 when either has them)."""
    if has_heights(source) or has_heights(target):
        return 1.0
    return (stated or horizontal_unit(source)) / horizontal_unit(target)


# EPSG linear units a GeoTIFF VerticalUnitsGeoKey may give: metres in one.
LINEAR_UNITS = {9001: 1.0, 9002: 0.3048, 9003: 1200.0 / 3937.0, 9030: 1852.0}


def stated_height_unit(path):
    """Metres in the unit a file's VerticalUnitsGeoKey (4099) gives, or None."""
    for vlr in laspy.read(path).header.vlrs:
        for key in getattr(vlr, "geo_keys", []):
            if key.id == 4099 and key.value_offset in LINEAR_UNITS:
                return LINEAR_UNITS[key.value_offset]
    return None


def area_of(crs, x, y, z):
    """The area pyproj picks operations for: the points' longitudes and
    latitudes widened to whole degrees, as tessvane-move ranks them."""
    geographic = "EPSG:4979" if crs.is_geocentric else crs.geodetic_crs
    lon, lat, _ = pyproj.Transformer.from_crs(crs, geographic, always_xy=True).transform(x, y, z)
    return pyproj.aoi.AreaOfInterest(math.floor(np.min(lon)), math.floor(np.min(lat)),
                                     math.ceil(np.max(lon)), math.ceil(np.max(lat)))


def pyproj_transformer(source, target, area, wanted=None):
    """pyproj's best operation for the area, or the candidate that has the
    transformation named `wanted`."""
    if wanted is None:
        return pyproj.Transformer.from_crs(source, target, always_xy=True, area_of_interest=area)
    group = TransformerGroup(source, target, always_xy=True, area_of_interest=area)
    for transformer in group.transformers:
        if wanted in transformer.description or wanted in transformer.definition:
            return transformer
    return None


def used_operation(transformer):
    """The operation pyproj used last: its best one for an area is chosen
    among candidates point by point, and named only once it has run."""
    try:
        return transformer.get_last_used_operation()
    except pyproj.exceptions.ProjError:
        return transformer


def transformation_steps(transformer):
    """The names of the steps of pyproj's operation that change datum (its
    conversions are named differently between EPSG versions, and an
    ad-hoc CRS's conversion is "unnamed")."""
    operation = used_operation(transformer)
    if operation.operations:
        return [op.name for op in operation.operations if op.type_name != "Conversion"]
    if operation.type_name not in ("Conversion", "Concatenated Operation"):
        return [operation.name]
    return []


def move_file(move, args, work):
    """tessvane-move run with a report: (exit status, standard error, the file's report entry)."""
    report_path = os.path.join(work, "report.json")
    if os.path.exists(report_path):
        os.remove(report_path)
    run = subprocess.run([move] + args + ["--report=" + report_path], capture_output=True, text=True)
    entry = None
    if os.path.exists(report_path):
        with open(report_path) as f:
            files = json.load(f).get("files", [])
        entry = files[0] if files else None
    return run.returncode, run.stderr.strip(), entry


def round_half_away(v):
    return np.sign(v) * np.floor(np.abs(v) + 0.5)


def stored_difference(out, expected):
    """The largest difference, in stored units, between an output's stored
    values and the expected coordinates rounded against its grid."""
    b = laspy.read(out)
    worst = 0.0
    for axis, wanted in enumerate(expected):
        stored = np.asarray(b.points.array["XYZ"[axis]], dtype=np.float64)
        want = round_half_away((np.asarray(wanted, dtype=np.float64) - b.header.offsets[axis]) / b.header.scales[axis])
        worst = max(worst, float(np.max(np.abs(stored - want))))
    return worst


def xyz(path):
    a = laspy.read(path)
    return np.asarray(a.x), np.asarray(a.y), np.asarray(a.z)


def crs_named(text):
    if text.endswith(" made 3D"):
        return pyproj.CRS(text[:-len(" made 3D")]).to_3d()
    return pyproj.CRS(text)


class Cases:
    def __init__(self, move, report, work):
        self.move, self.report, self.work = move, report, work
        self.rng = np.random.default_rng(11)

    def prepare(self, source):
        """The input's paths and source, or None (with a message) for a sample that is absent."""
        prepared = source.prepare(self.work, self.rng)
        if prepared is None:
            print("skip  %s: the shared sample is absent (LAS_SAMPLE_DIR=%s)"
                  % (source.path, os.environ.get("LAS_SAMPLE_DIR", "")))
        return prepared

    def run(self, what, path, options):
        out = os.path.join(self.work, "out.las")
        status, stderr, entry = move_file(self.move, [path, "-o", out, "-q"] + options, self.work)
        if status != 0:
            self.report(False, "%s: tessvane-move exit %d: %s" % (what, status, stderr))
            return None, None
        if entry is None or not entry.get("reprojection"):
            self.report(False, "%s: the report has no reprojection entry" % what)
            return None, None
        return out, entry

    def values(self, what, out, expected):
        worst = stored_difference(out, expected)
        self.report(worst <= 1.0, "%s: stored values within %g stored units of pyproj's (at most 1)" % (what, worst))

    def same_operation(self, what, entry, transformer):
        """The report names the datum transformations pyproj's operation has
        (nothing to compare when it has none: conversions only)."""
        steps = transformation_steps(transformer)
        if not steps:
            return
        named = entry["reprojection"]["operation"]
        self.report(all(step in named for step in steps),
                    "%s: operation \"%s\" has pyproj's %s" % (what, named, " + ".join(steps)))

    def heights(self, what, entry, wanted):
        said = entry["reprojection"]["heights"]
        self.report(said == wanted, "%s: report says heights %s (want %s)" % (what, said, wanted))

    # ------------------------------------------------------------ cases

    def height_units(self):
        for source, target, options, wanted in HEIGHT_UNITS:
            prepared = self.prepare(source)
            if prepared is None:
                continue
            path, points, naming, crs = prepared
            what = "heights: %s -> %s %s" % (source.label(), target, " ".join(options))
            x, y, z = xyz(points)
            transformer = pyproj_transformer(crs, target, area_of(crs, x, y, z), wanted)
            if transformer is None:
                self.report(False, what + ": pyproj has no operation with %s" % wanted)
                continue
            # Z is no ellipsoidal height here: a datum change between 2D
            # CRSs takes the height as 0 (EPSG's geog2D domain), as the
            # engine does; pyproj would feed Z into a Helmert's geocentric
            # step as metres above the ellipsoid (0.1 mm off at autzen).
            _, _, ez = transformer.transform(x, y, z)
            untouched = np.array_equal(np.asarray(ez), z)
            ex, ey = transformer.transform(x, y)
            stated = stated_height_unit(points)
            factor = height_factor(crs, pyproj.CRS(target), stated)
            out, entry = self.run(what, path, ["--to-crs=" + target] + naming + options)
            if out is None:
                continue
            self.report(untouched, what + ": pyproj leaves Z alone between CRSs without heights")
            self.values(what + " (Z times %.10g)" % factor, out, (ex, ey, np.asarray(ez) * factor))
            self.heights(what, entry, "kept" if factor == 1.0 else "unit-converted")
            self.same_operation(what, entry, transformer)

    def compound(self):
        for source, target in COMPOUND_INPUTS:
            prepared = self.prepare(source)
            if prepared is None:
                continue
            path, points, naming, crs = prepared
            x, y, z = xyz(points)
            area = area_of(crs, x, y, z)
            for options, wanted in COMPOUND:
                what = "compound: %s -> %s %s" % (source.label(), target, " ".join(options) or "(no options)")
                command = ["--to-crs=" + target] + naming + options
                if wanted == "refused":
                    status, stderr, _ = move_file(self.move, [path, "-o", os.path.join(self.work, "out.las"), "-q"]
                                                  + command, self.work)
                    self.report(status != 0 and "--from-vertical-crs" in stderr and "--heights=keep" in stderr,
                                what + ": refused naming --from-vertical-crs and --heights=keep (exit %d)" % status)
                    continue
                if wanted == "transformed":
                    transformer = pyproj_transformer(crs.to_3d(), target, area)
                    ex, ey, ez = transformer.transform(x, y, z)
                    # pyproj reads the EGM96 grid from the system's PROJ data:
                    # the geoid there is about 34 m below the ellipsoid.
                    used = used_operation(transformer)
                    self.report("egm96" in used.definition and float(np.min(np.abs(np.asarray(ez) - z))) > 1,
                                what + ": pyproj goes through the EGM96 grid (%s)" % used.description)
                else:
                    horizontal = pyproj.CRS(target).sub_crs_list[0]
                    transformer = pyproj_transformer(crs, horizontal, area)
                    ex, ey, _ = transformer.transform(x, y, z)
                    ez = z
                out, entry = self.run(what, path, command)
                if out is None:
                    continue
                self.values(what, out, (ex, ey, ez))
                self.heights(what, entry, wanted)
                if wanted == "transformed":
                    self.same_operation(what, entry, transformer)

    def geocentric(self):
        for source in AUTZEN_GEOCENTRIC:
            path, points, naming, crs = self.prepare(source)
            x, y, z = xyz(points)
            area = area_of(crs, x, y, z)
            for target, through, noted in GEOCENTRIC:
                what = "geocentric: %s -> %s" % (source.label(), target)
                transformer = pyproj_transformer(crs, crs_named(through), area)
                ex, ey, ez = transformer.transform(x, y, z)
                out, entry = self.run(what, path, ["--to-crs=" + target] + naming)
                if out is None:
                    continue
                self.values(what + " (pyproj into %s)" % through, out, (ex, ey, ez))
                note = entry["reprojection"]["steps"][0]["heights_note"]
                self.report(bool(note and "ellipsoidal" in note) == noted,
                            what + ": the report %s Z holds ellipsoidal heights (%s)"
                            % ("says" if noted else "need not say", note))

    def scales(self):
        geod = pyproj.Geod(ellps="WGS84")
        for source, target, options, refusal in SCALES:
            path, points, naming, crs = self.prepare(source)
            what = "grid: %s scale %g -> %s %s" % (source.label(), source.scale, target, " ".join(options))
            out = os.path.join(self.work, "out.las")
            status, stderr, entry = move_file(self.move, [path, "-o", out, "-q", "--to-crs=" + target] + naming
                                              + options, self.work)
            if refusal is not None:
                self.report(status != 0 and refusal in stderr, what + ": refused naming %s (exit %d: %s)"
                            % (refusal, status, stderr))
                continue
            if status != 0:
                self.report(False, what + ": tessvane-move exit %d: %s" % (status, stderr))
                continue
            x, y, z = xyz(points)
            geographic = "EPSG:4979" if crs.is_geocentric else crs.geodetic_crs
            lat = float(np.mean(pyproj.Transformer.from_crs(crs, geographic, always_xy=True).transform(x, y, z)[1]))

            def steps_on_ground(scales, of):
                if of.is_geographic:
                    return (geod.inv(0, lat, scales[0], lat)[2], geod.inv(0, lat, 0, lat + scales[1])[2], scales[2])
                unit = horizontal_unit(of)
                return tuple(s * unit for s in scales)

            a, b = laspy.read(points), laspy.read(out)
            before = steps_on_ground(a.header.scales, crs)
            after = steps_on_ground(b.header.scales, pyproj.CRS(target))
            given = any(o.startswith("--scale-factors=") for o in options)
            if given:
                ok = list(b.header.scales) == [float(v) for v in options[0].split("=")[1].split(",")]
                ok = ok and bool(entry["reprojection"]["grid_note"])
                self.report(ok, what + ": the scale factors given, with a note of the rounding (%s)"
                            % entry["reprojection"]["grid_note"])
            else:
                ratios = [after[i] / before[i] for i in range(3)]
                self.report(all(0.1 <= r <= 2.0 for r in ratios),
                            what + ": scale factors %s step %s m on the ground, %s the input's (0.1 to 2)"
                            % (" ".join("%g" % s for s in b.header.scales), " ".join("%.3g" % s for s in after),
                               " ".join("%.3g" % r for r in ratios)))

    def chains(self):
        for source, options, target, steps in CHAINS:
            path, points, naming, crs = self.prepare(source)
            what = "chain: %s %s" % (source.label(), " ".join(o if len(o) < 40 else o[:37] + "..." for o in options))
            x, y, z = xyz(points)
            area = area_of(crs, x, y, z)
            for step in steps:
                if step[0] == "matrix":
                    m = step[1]
                    x, y, z = (m[i][0] * x + m[i][1] * y + m[i][2] * z + m[i][3] for i in range(3))
                elif step[0] == "helmert":
                    x, y, z = helmert(step[1], step[2], x, y, z)
                else:
                    x, y, z = pyproj_transformer(step[1], step[2], area).transform(x, y, z)
            out, entry = self.run(what, path, naming + options)
            if out is None:
                continue
            self.values(what, out, (x, y, z))
            written = [s["to"].split(" ")[0] for s in entry["reprojection"]["steps"]]
            wanted = [s[2] for s in steps if s[0] == "crs"]
            self.report(written == wanted, what + ": the report's steps go to %s" % written)

    def operations(self):
        source, target, missing, installed, alternative = NTF
        path, points, naming, crs = self.prepare(NTF_INPUT)
        x, y, z = xyz(points)
        area = area_of(crs, x, y, z)
        base = [path, "-o", os.path.join(self.work, "out.las"), "-q", "--to-crs=" + target] + naming
        status, stderr, _ = move_file(self.move, base, self.work)
        self.report(status != 0 and missing in stderr and alternative in stderr and "--operation" in stderr,
                    "operation: %s -> %s refused naming %s and the installed alternative %s (exit %d)"
                    % (source, target, missing, alternative, status))

        listing = subprocess.run([self.move, path, "--list-operations", "--to-crs=" + target] + naming,
                                 capture_output=True, text=True)
        chosen = [line for line in listing.stdout.splitlines() if installed in line and "(installed)" in line]
        self.report(listing.returncode == 0 and len(chosen) == 1,
                    "operation: --list-operations lists one operation through %s: %s" % (installed, chosen))
        if not chosen:
            return
        index = re.match(r"\[(\d+)\]", chosen[0]).group(1)
        code = re.search(r"\b(EPSG:\d+)\b", chosen[0])
        transformer = pyproj_transformer(source, target, area, installed)
        if transformer is None:
            self.report(False, "operation: pyproj has no operation through %s" % installed)
            return
        ex, ey, ez = transformer.transform(x, y, z)
        choices = [("--operation=" + index, True)]
        if code:
            choices.append(("--operation=" + code.group(1), True))
        choices.append(("--operation=" + transformer.definition, False))
        for option, by_name in choices:
            what = "operation: %s -> %s %s" % (source, target, option if len(option) < 40 else option[:37] + "...")
            out, entry = self.run(what, path, ["--to-crs=" + target] + naming + [option])
            if out is None:
                continue
            self.values(what, out, (ex, ey, ez))
            if by_name:
                self.same_operation(what, entry, transformer)
            else:
                named = entry["reprojection"]["operation"]
                self.report(transformer.definition in named, what + ": the report names the pipeline (%s)" % named)


def helmert(parameters, convention, x, y, z):
    """The EPSG 7-parameter transformation (methods 1033 and 1032 on
    geocentric coordinates), small-angle rotation matrix: position vector
    rotates the point, coordinate frame the axes (the transposed matrix)."""
    tx, ty, tz, rx, ry, rz, s = parameters
    arcsec = math.pi / (180.0 * 3600.0)
    rx, ry, rz = rx * arcsec, ry * arcsec, rz * arcsec
    if convention == "coordinate-frame":
        rx, ry, rz = -rx, -ry, -rz
    m = 1.0 + s * 1e-6
    return (tx + m * (x - rz * y + ry * z),
            ty + m * (rz * x + y - rx * z),
            tz + m * (-ry * x + rx * y + z))


def check_move_cases(move, report, work):
    cases = Cases(move, report, work)
    cases.height_units()
    cases.compound()
    cases.geocentric()
    cases.scales()
    cases.chains()
    cases.operations()
