#!/usr/bin/env python3
"""A second reader agrees with tessvane-move.

laspy, a LAS library this project did not write, reads the inputs and the
outputs of tessvane-move and this script compares them: the real sample files
of the folders given with --samples and files of every version / point format
pairing made here with the project's generator (mklas), each moved several
ways. For every output it confirms the point count, version, point format and
record length; every coordinate against the motion computed here (laspy's
scaled x/y/z within half a scale unit, the stored integers exactly); every
other dimension, extra bytes included, element by element; the turned wave
packet vectors of formats 4, 5, 9 and 10; the VLRs and EVLRs; the header box
against the points read; the scale factors and offsets; and, read as raw
bytes, that nothing but the coordinates, the wave vectors, the box and any
offset that had to change differs. An output with no motion must be a
byte-for-byte copy of its input.

Before that it breaks a good output on purpose (one attribute byte, one VLR
byte, one wave vector byte) and makes sure each break is caught.

    python3 tests/interop/check_with_laspy.py --tessvane-move PATH --mklas PATH \
        [--samples DIR]...

Prints one line per file and motion and closes with "N passed, M failed";
exits non-zero when anything failed or nothing was checked.
"""

import argparse
import logging
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
import laspy
from laspy.point.dims import ScaledArrayView

# The degrees-to-radians factor tessvane-move uses.
DEGREES_TO_RADIANS = 0.01745329252

# Byte positions in the public header block (the same in every version).
HEADER_SIZE_AT = 94
POINT_DATA_AT = 96
VLR_COUNT_AT = 100
OFFSETS_AT = 155  # 3 x f64
BOX_AT = 179  # max X, min X, max Y, min Y, max Z, min Z (6 x f64)
BOX_END = 227
WAVEFORM_START_AT = 227  # u64, 1.3 and 1.4
FIRST_EVLR_AT = 235  # u64, 1.4
VLR_HEADER_SIZE = 54

WAVE_FORMATS = (4, 5, 9, 10)


class Motion:
    """One way of moving a file: an angle (about the file's box centre when
    not 0) and a translation, as tessvane-move's options."""

    def __init__(self, name, angle, translate):
        self.name = name
        self.angle = angle  # the text given to --rotate, or None
        self.translate = translate  # the three numbers of --translate, or None

    @property
    def identity(self):
        return self.angle is None and self.translate is None

    def shift(self):
        return tuple(self.translate) if self.translate else (0.0, 0.0, 0.0)


MOTIONS = [
    Motion("turn 33.3 about the centre + shift", "33.3", (152.25, -87.5, 3.75)),
    # Far enough that the coordinates outgrow the offsets of most files.
    Motion("turn -121.7 about the centre + far shift", "-121.7", (3.0e7, -2.5e7, 2.5e7)),
    Motion("shift", None, (250.75, -130.25, 12.5)),
    Motion("no motion", None, None),
]


# ---------------------------------------------------------------- files made here


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def u64(data, at):
    return struct.unpack_from("<Q", data, at)[0]


def vlr_bytes(user_id, record_id, description, payload):
    head = struct.pack("<H16sHH32s", 0, user_id.encode(), record_id, len(payload), description.encode())
    return head + payload


def extra_bytes_payload(count):
    """An extra-bytes VLR payload describing `count` (4 or more) extra bytes:
    an unsigned 16-bit value, a scaled signed 16-bit one, the rest raw."""

    def entry(data_type, options, name, scale=(0.0, 0.0, 0.0), offset=(0.0, 0.0, 0.0)):
        return struct.pack(
            "<2sBB32s4s24s24s24s3d3d32s",
            b"\0\0", data_type, options, name.encode(), b"\0" * 4,
            b"\0" * 24, b"\0" * 24, b"\0" * 24, *scale, *offset, b"generated here",
        )

    payload = entry(3, 0, "tv_unsigned") + entry(4, 0b11000, "tv_scaled", (0.25, 0, 0), (-7.5, 0, 0))
    if count > 4:
        payload += entry(0, count - 4, "tv_raw")
    return payload


def insert_vlrs(path, records):
    """Puts variable-length records right after the header of a file that
    has none, moving everything after them and the offsets that point there."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    header_size = u16(data, HEADER_SIZE_AT)
    minor = data[25]
    inserted = b"".join(records)
    grow = len(inserted)
    struct.pack_into("<I", data, POINT_DATA_AT, u32(data, POINT_DATA_AT) + grow)
    struct.pack_into("<I", data, VLR_COUNT_AT, u32(data, VLR_COUNT_AT) + len(records))
    if minor >= 3 and u64(data, WAVEFORM_START_AT):
        struct.pack_into("<Q", data, WAVEFORM_START_AT, u64(data, WAVEFORM_START_AT) + grow)
    if minor >= 4 and u64(data, FIRST_EVLR_AT):
        struct.pack_into("<Q", data, FIRST_EVLR_AT, u64(data, FIRST_EVLR_AT) + grow)
    data[header_size:header_size] = inserted
    with open(path, "wb") as f:
        f.write(data)


def regeoreference(path, scales, offsets):
    """Gives a file other scale factors and offsets, and the header box that
    its stored values then have."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    start = u32(data, POINT_DATA_AT)
    length = u16(data, 105)
    count = u32(data, 107) if data[25] < 4 else u64(data, 247)
    struct.pack_into("<3d", data, 131, *scales)
    struct.pack_into("<3d", data, OFFSETS_AT, *offsets)
    if count:
        records = np.frombuffer(bytes(data[start:start + count * length]), np.uint8).reshape(count, length)
        box = []
        for axis in range(3):
            stored = records[:, 4 * axis:4 * axis + 4].copy().view("<i4").ravel()
            coords = stored.astype(np.float64) * scales[axis] + offsets[axis]
            box += [coords.max(), coords.min()]
        struct.pack_into("<6d", data, BOX_AT, *box)
    with open(path, "wb") as f:
        f.write(data)


def first_version_of(point_format):
    return 0 if point_format <= 1 else 2 if point_format <= 3 else 3 if point_format <= 5 else 4


def generate(mklas, folder):
    """Files of every version 1.0-1.4 with every point format 0-10 (the
    pairings a version does not define too), with extra bytes, header
    padding, bytes between header and records, VLRs, waveform data and
    EVLRs spread among them; and a few with no record. Returns the paths, or
    raises on a generator failure."""
    made = []

    def run(name, records, point_format, minor, gap=0, seed=1, options=()):
        path = os.path.join(folder, name)
        cmd = [mklas, path, str(records), str(point_format), str(minor), str(gap), str(seed), *options]
        if minor < first_version_of(point_format):
            cmd.append("--any-pairing")
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} failed: {done.stderr.strip()}")
        made.append(path)
        return path

    index = 0
    for minor in range(5):
        for point_format in range(11):
            index += 1
            extra = index % 7
            options = []
            if extra:
                options.append(f"--extra-bytes={extra}")
            if index % 3 == 1:
                options.append(f"--header-padding={16 + index}")
            if minor >= 3 and (point_format in WAVE_FORMATS or index % 2 == 0):
                options.append(f"--waveform-data={256 + 3 * index}")
            if minor == 4:
                options += [f"--evlrs={1 + index % 3}", f"--evlr-bytes={40 + index}"]
            gap = 2 + index if index % 4 == 2 else 0
            records = 600 + 37 * index
            path = run(f"v1{minor}_f{point_format}.las", records, point_format, minor, gap, index, options)
            vlrs = []
            if index % 2 == 1 or point_format in WAVE_FORMATS:
                vlrs.append(vlr_bytes("TessvaneCheck", 4200 + index, "a record of our own",
                                      bytes((7 * i + index) % 256 for i in range(20 + index))))
            if minor == 4 and extra >= 4:
                vlrs.append(vlr_bytes("LASF_Spec", 4, "extra bytes", extra_bytes_payload(extra)))
            if vlrs:
                insert_vlrs(path, vlrs)
            if index % 3 == 2:
                regeoreference(path, (0.001, 0.0025, 0.01), (-12345.678, 3000000.25, -50.5))

    # Across several of tessvane-move's 512-record chunks, the count no
    # multiple of 4.
    run("v14_f7_many.las", 5003, 7, 4, 0, 99, ["--extra-bytes=3", "--evlrs=1"])
    # No record at all.
    run("empty_v12_f3.las", 0, 3, 2)
    run("empty_v13_f5.las", 0, 5, 3, 0, 5, ["--waveform-data=120"])
    path = run("empty_v14_f10.las", 0, 10, 4, 0, 7, ["--extra-bytes=6", "--waveform-data=90", "--evlrs=2"])
    insert_vlrs(path, [vlr_bytes("TessvaneCheck", 4300, "empty file's record", b"nothing to move here")])
    return made


# ---------------------------------------------------------------- moving


def box_centre(header):
    return (float(header.mins[0] + header.maxs[0]) / 2.0, float(header.mins[1] + header.maxs[1]) / 2.0)


def run_move(tessvane_move, input_path, motion, out_folder):
    """Runs tessvane-move on one input; returns (output path, exit status,
    standard error, centre used)."""
    os.makedirs(out_folder)
    cmd = [tessvane_move]
    centre = None
    if motion.angle is not None:
        centre = box_centre(laspy.open(input_path).header)
        cmd += [f"--rotate={motion.angle}", f"--centre={centre[0]!r},{centre[1]!r}"]
    if motion.translate is not None:
        cmd.append("--translate=" + ",".join(repr(float(v)) for v in motion.translate))
    output = os.path.join(out_folder, os.path.basename(input_path))
    if motion.identity:
        cmd += [f"--output={output}", input_path]  # the output named as a file
    else:
        cmd += ["-o", out_folder, input_path]  # an existing folder
    done = subprocess.run(cmd, capture_output=True, text=True)
    return output, done.returncode, done.stderr, centre


# ---------------------------------------------------------------- checking


def round_half_away(q):
    whole = np.trunc(q)
    fraction = q - whole  # exact
    return whole + (fraction >= 0.5) - (fraction <= -0.5)


def expected_coordinates(header, stored, motion, centre):
    """The moved coordinates of the stored values `stored` (three int32
    arrays) of a file with header `header`."""
    x = stored[0].astype(np.float64) * header.scales[0] + header.offsets[0]
    y = stored[1].astype(np.float64) * header.scales[1] + header.offsets[1]
    z = stored[2].astype(np.float64) * header.scales[2] + header.offsets[2]
    dx, dy, dz = motion.shift()
    if motion.angle is None:
        return x + dx, y + dy, z + dz
    theta = float(motion.angle) * DEGREES_TO_RADIANS
    cos_t, sin_t, sin_minus_t = math.cos(theta), math.sin(theta), math.sin(-theta)
    cx, cy = centre
    ex = x - cx
    ey = y - cy
    new_x = ((ex * cos_t + cx) + ey * sin_t) + dx
    new_y = ((ex * sin_minus_t + cy) + ey * cos_t) + dy
    return new_x, new_y, z + dz


def raw_values(points, name):
    values = points[name]
    if isinstance(values, ScaledArrayView):
        values = values.array
    return np.ascontiguousarray(np.asarray(values))


def first_difference(a, b):
    """Index of the first record whose values differ (bit for bit)."""
    if len(a) == 0:
        return None
    a = a.reshape(len(a), -1).view(np.uint8) if a.dtype != np.bool_ else a.reshape(len(a), -1)
    b = b.reshape(len(b), -1).view(np.uint8) if b.dtype != np.bool_ else b.reshape(len(b), -1)
    rows = np.nonzero((a != b).any(axis=1))[0]
    return int(rows[0]) if len(rows) else None


def describe_vlr(vlr):
    return (vlr.user_id, vlr.record_id, vlr.description, bytes(vlr.record_data_bytes()))


def compare_vlrs(kind, before, after, problems):
    before = [describe_vlr(v) for v in before]
    after = [describe_vlr(v) for v in after]
    if len(before) != len(after):
        problems.append(f"{kind}: {len(after)} read, {len(before)} in the input")
        return
    for i, (a, b) in enumerate(zip(before, after)):
        if a[:3] != b[:3]:
            problems.append(f"{kind} {i}: user id / record id / description {b[:3]!r}, expected {a[:3]!r}")
        elif a[3] != b[3]:
            at = next(k for k in range(min(len(a[3]), len(b[3])) + 1)
                      if k == min(len(a[3]), len(b[3])) or a[3][k] != b[3][k])
            problems.append(f"{kind} {i} ({a[0]} {a[1]}): payload differs from byte {at}")


def check_output(input_path, output_path, motion, centre, status, stderr):
    """Everything an output of a motion must be; returns the problems found."""
    problems = []
    if status != 0:
        problems.append(f"tessvane-move exited {status}: {stderr.strip()}")
        return problems
    folder = os.path.dirname(output_path)
    left = sorted(os.listdir(folder))
    if left != [os.path.basename(output_path)]:
        problems.append(f"the output folder holds {left}, not the output alone")
        if not os.path.exists(output_path):
            return problems
    with open(input_path, "rb") as f:
        raw_in = f.read()
    with open(output_path, "rb") as f:
        raw_out = f.read()

    if motion.identity:
        if raw_in != raw_out:
            at = next((i for i, (a, b) in enumerate(zip(raw_in, raw_out)) if a != b), min(len(raw_in), len(raw_out)))
            problems.append(f"not a byte-for-byte copy: {len(raw_out)} bytes for {len(raw_in)}, first difference "
                            f"at byte {at}")
        return problems

    try:
        before = laspy.read(input_path)
        after = laspy.read(output_path)
    except Exception as error:  # a reader's failure is a finding too
        problems.append(f"laspy cannot read it: {error}")
        return problems
    hb, ha = before.header, after.header

    # What the header says.
    if str(ha.version) != str(hb.version):
        problems.append(f"version {ha.version}, expected {hb.version}")
    if ha.point_format.id != hb.point_format.id:
        problems.append(f"point format {ha.point_format.id}, expected {hb.point_format.id}")
    if ha.point_format.size != hb.point_format.size:
        problems.append(f"record length {ha.point_format.size}, expected {hb.point_format.size}")
    if ha.point_count != hb.point_count or len(after.points) != len(before.points):
        problems.append(f"{ha.point_count} points ({len(after.points)} read), expected {hb.point_count}")
    if list(ha.number_of_points_by_return) != list(hb.number_of_points_by_return):
        problems.append("points by return differ")
    if not np.array_equal(np.asarray(ha.scales).view(np.uint64), np.asarray(hb.scales).view(np.uint64)):
        problems.append(f"scale factors {[float(v) for v in ha.scales]}, expected {[float(v) for v in hb.scales]}")
    if problems:
        return problems
    changed = [ha.offsets[axis] != hb.offsets[axis] for axis in range(3)]
    count = len(before.points)
    if any(changed):
        if count == 0:
            problems.append(f"offsets changed ({[float(v) for v in hb.offsets]} to {[float(v) for v in ha.offsets]}) with no record to move")
        if "offsets changed" not in stderr:
            problems.append(f"offsets changed ({[float(v) for v in hb.offsets]} to {[float(v) for v in ha.offsets]}) without a notice")
    elif "offsets changed" in stderr:
        problems.append(f"a notice of changed offsets, but they are as they were: {stderr.strip()}")

    # Coordinates.
    axes = "XYZ"
    if count:
        stored = [np.asarray(before.points.array[a]) for a in axes]
        moved = expected_coordinates(hb, stored, motion, centre)
        for axis, name in enumerate(axes):
            scale, offset = ha.scales[axis], ha.offsets[axis]
            got = np.asarray(after.points[name.lower()], dtype=np.float64)
            slack = 0.5 * abs(scale) + 4 * np.finfo(np.float64).eps * (np.abs(moved[axis]) + abs(offset))
            far = np.nonzero(~(np.abs(got - moved[axis]) <= slack))[0]
            if len(far):
                i = int(far[0])
                problems.append(f"{name.lower()} of point {i}: {float(got[i])!r}, expected {float(moved[axis][i])!r} "
                                f"(within {float(0.5 * abs(scale))!r}; {len(far)} points off)")
            want = round_half_away((moved[axis] - offset) / scale)
            got_stored = np.asarray(after.points.array[name]).astype(np.float64)
            wrong = np.nonzero(got_stored != want)[0]
            if len(wrong):
                i = int(wrong[0])
                problems.append(f"stored {name} of point {i}: {int(got_stored[i])}, expected {want[i]:.0f} "
                                f"({len(wrong)} points differ{', offset changed' if changed[axis] else ''})")

    # Every other dimension, extra bytes included.
    has_wave = hb.point_format.id in WAVE_FORMATS
    for name in hb.point_format.dimension_names:
        if name in ("X", "Y", "Z") or (has_wave and name in ("x_t", "y_t")):
            continue
        a, b = raw_values(before.points, name), raw_values(after.points, name)
        if a.shape != b.shape or a.dtype != b.dtype:
            problems.append(f"dimension {name}: {b.dtype}{b.shape} read, expected {a.dtype}{a.shape}")
            continue
        i = first_difference(a, b)
        if i is not None:
            problems.append(f"dimension {name} of point {i}: {b[i].tolist()!r}, expected {a[i].tolist()!r}")

    # The wave packet's X(t), Y(t): a direction, turned and never shifted.
    if has_wave and count:
        xt = np.asarray(before.points.array["x_t"])
        yt = np.asarray(before.points.array["y_t"])
        if motion.angle is None:
            want_x, want_y = xt, yt
        else:
            theta = float(motion.angle) * DEGREES_TO_RADIANS
            cos_t, sin_t = math.cos(theta), math.sin(theta)
            x64, y64 = xt.astype(np.float64), yt.astype(np.float64)
            want_x = (x64 * cos_t + y64 * sin_t).astype(np.float32)
            want_y = (-x64 * sin_t + y64 * cos_t).astype(np.float32)
        for name, want in (("x_t", want_x), ("y_t", want_y)):
            got = np.asarray(after.points.array[name]).astype(np.float32)
            same = (got.view(np.uint32) == want.view(np.uint32)) | (np.isnan(got) & np.isnan(want))
            bad = np.nonzero(~same)[0]
            if len(bad):
                i = int(bad[0])
                problems.append(f"wave vector {name} of point {i}: {float(got[i])!r}, expected {float(want[i])!r} "
                                f"({len(bad)} points differ)")

    # VLRs and EVLRs.
    compare_vlrs("VLR", hb.vlrs, ha.vlrs, problems)
    compare_vlrs("EVLR", hb.evlrs or [], ha.evlrs or [], problems)

    # The header box: the extremes of the points, or the input's box shifted.
    if count:
        want_min = [np.asarray(after.points[a], dtype=np.float64).min() for a in "xyz"]
        want_max = [np.asarray(after.points[a], dtype=np.float64).max() for a in "xyz"]
    else:
        shift = motion.shift()
        want_min = [hb.mins[axis] + shift[axis] for axis in range(3)]
        want_max = [hb.maxs[axis] + shift[axis] for axis in range(3)]
    for axis, name in enumerate("xyz"):
        if ha.mins[axis] != want_min[axis] or ha.maxs[axis] != want_max[axis]:
            problems.append(f"header box {name}: [{float(ha.mins[axis])!r}, {float(ha.maxs[axis])!r}], expected "
                            f"[{float(want_min[axis])!r}, {float(want_max[axis])!r}]")

    # Read as bytes: nothing else may change.
    if len(raw_in) != len(raw_out):
        problems.append(f"{len(raw_out)} bytes, the input has {len(raw_in)}")
        return problems
    header_size = u16(raw_in, HEADER_SIZE_AT)
    start = u32(raw_in, POINT_DATA_AT)
    length = hb.point_format.size
    end = start + count * length
    head_in, head_out = bytearray(raw_in[:header_size]), bytearray(raw_out[:header_size])
    head_in[BOX_AT:BOX_END] = head_out[BOX_AT:BOX_END] = bytes(BOX_END - BOX_AT)
    for axis in range(3):
        if changed[axis]:
            at = OFFSETS_AT + 8 * axis
            head_in[at:at + 8] = head_out[at:at + 8] = bytes(8)
    if head_in != head_out:
        at = next(i for i in range(header_size) if head_in[i] != head_out[i])
        problems.append(f"header byte {at} differs")
    if raw_in[header_size:start] != raw_out[header_size:start]:
        at = next(i for i in range(header_size, start) if raw_in[i] != raw_out[i])
        problems.append(f"byte {at} between header and records (VLRs) differs")
    if raw_in[end:] != raw_out[end:]:
        at = next(i for i in range(end, len(raw_in)) if raw_in[i] != raw_out[i])
        problems.append(f"byte {at} after the records differs")
    if count:
        rin = np.frombuffer(raw_in, np.uint8, count * length, start).reshape(count, length)
        rout = np.frombuffer(raw_out, np.uint8, count * length, start).reshape(count, length)
        kept = np.ones(length, bool)
        kept[:12] = False
        if has_wave and motion.angle is not None:
            at = before.points.array.dtype.fields["x_t"][1]
            kept[at:at + 8] = False
        diff = np.nonzero((rin[:, kept] != rout[:, kept]).any(axis=1))[0]
        if len(diff):
            i = int(diff[0])
            column = int(np.nonzero(kept)[0][np.nonzero(rin[i, kept] != rout[i, kept])[0][0]])
            problems.append(f"record {i} byte {column} differs ({len(diff)} records)")
    return problems


# ---------------------------------------------------------------- self-test


def self_test(tessvane_move, source, folder, report):
    """Moves `source`, checks the output, then breaks copies of it and makes
    sure each break is caught by the part of the check meant for it."""
    motion = MOTIONS[0]
    output, status, stderr, centre = run_move(tessvane_move, source, motion, os.path.join(folder, "good"))
    problems = check_output(source, output, motion, centre, status, stderr)
    if problems:
        report(False, f"self-test: the unbroken output of {os.path.basename(source)} already fails, so the "
                      f"breaks prove nothing: {'; '.join(problems)}")
        return
    report(True, f"self-test: the unbroken output of {os.path.basename(source)} passes")

    las = laspy.read(output)
    start = las.header.offset_to_point_data
    length = las.header.point_format.size
    fields = las.points.array.dtype.fields
    if not las.header.vlrs or "x_t" not in fields:
        report(False, "self-test: its source has no VLR or no wave packet to break")
        return
    breaks = [
        ("an attribute byte (intensity of record 3)", start + 3 * length + fields["intensity"][1], "dimension intensity"),
        ("a VLR byte (the first VLR's payload)", u16(open(output, "rb").read(), HEADER_SIZE_AT) + VLR_HEADER_SIZE,
         "VLR 0"),
        ("a wave vector byte (x_t of record 5)", start + 5 * length + fields["x_t"][1], "wave vector x_t"),
    ]
    for what, at, expected_problem in breaks:
        broken_folder = os.path.join(folder, f"broken-{at}")
        os.makedirs(broken_folder)
        broken = os.path.join(broken_folder, os.path.basename(output))
        with open(output, "rb") as f:
            data = bytearray(f.read())
        data[at] ^= 0x01
        with open(broken, "wb") as f:
            f.write(data)
        problems = check_output(source, broken, motion, centre, status, stderr)
        caught = any(p.startswith(expected_problem) for p in problems)
        report(caught, f"self-test: one flipped bit in {what} is " +
               (f"caught ({next(p for p in problems if p.startswith(expected_problem))})" if caught
                else f"NOT caught (problems found: {problems or 'none'})"))


# ---------------------------------------------------------------- main


def main():
    parser = argparse.ArgumentParser(description="Confirms tessvane-move's outputs with laspy.")
    parser.add_argument("--tessvane-move", required=True, help="the tessvane-move program to check")
    parser.add_argument("--mklas", required=True, help="the project's generator of LAS files")
    parser.add_argument("--samples", action="append", default=[], metavar="DIR",
                        help="a folder of real LAS files (may be given more than once)")
    args = parser.parse_args()
    logging.getLogger("laspy").setLevel(logging.ERROR)
    tessvane_move = os.path.abspath(args.tessvane_move)
    mklas = os.path.abspath(args.mklas)
    for program in (tessvane_move, mklas):
        if not (os.path.isfile(program) and os.access(program, os.X_OK)):
            print(f"FAIL: {program} is not a program", file=sys.stderr)
            return 1

    began = time.monotonic()
    passed = failed = checked = 0

    def report(ok, line):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
        print(("ok    " if ok else "FAIL  ") + line, flush=True)

    work = tempfile.mkdtemp(prefix="tessvane-laspy-")
    try:
        generated_folder = os.path.join(work, "generated")
        os.makedirs(generated_folder)
        try:
            generated = generate(mklas, generated_folder)
        except RuntimeError as error:
            report(False, f"generating the test files: {error}")
            generated = []
        print(f"made {len(generated)} files with mklas", flush=True)

        self_source = os.path.join(generated_folder, "v14_f10.las")
        if os.path.exists(self_source):
            self_test(tessvane_move, self_source, os.path.join(work, "self-test"), report)
        else:
            report(False, "self-test: no generated file to break")

        inputs = []  # (label, path)
        for folder in args.samples:
            files = sorted(f for f in os.listdir(folder) if f.lower().endswith(".las"))
            if not files:
                report(False, f"{folder}: no LAS file in it")
            inputs += [(f"{os.path.basename(os.path.normpath(folder))}/{f}", os.path.join(folder, f)) for f in files]
        inputs += [(f"generated/{os.path.basename(p)}", p) for p in generated]

        for number, (label, path) in enumerate(inputs):
            for m, motion in enumerate(MOTIONS):
                out_folder = os.path.join(work, "out", f"{number}-{m}")
                try:
                    output, status, stderr, centre = run_move(tessvane_move, path, motion, out_folder)
                    problems = check_output(path, output, motion, centre, status, stderr)
                except Exception as error:  # report it against this file and go on
                    problems = [f"the check itself failed: {type(error).__name__}: {error}"]
                checked += 1
                report(not problems, f"{label}  [{motion.name}]" + ("" if not problems else ": " + "; ".join(problems)))
                shutil.rmtree(out_folder, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"{checked} outputs checked with laspy {laspy.__version__} and numpy {np.__version__} "
          f"in {time.monotonic() - began:.1f} s")
    if checked == 0:
        print("FAIL  no file was checked")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and checked > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
