#!/usr/bin/env python3
"""The project's LAZ codec agrees with the LiDAR field's own, both ways.

Three LAZ implementations this project did not write take part: the field's
reference compressor (the Python package laszip, through laspy and through
its C functions, which set the chunk size), lazrs (an independent one, through
laspy and its own Python functions) and laz-perf (a WASM decoder, run by
tests/interop/decode_with_lazperf.mjs; point formats 0-3 and 6-8 only).
Files of every point format 0-10 are made with mklas (LAS 1.2 for 0-3, 1.3
for 4-5, 1.4 for 6-10; with and without extra bytes and VLRs, 1.4 with EVLRs,
waveform data after the points in 1.3 and 1.4, one point, no point) and then:

1. references -> ours: each reference compresses the LAS at several chunk
   sizes (chunks of 1000 with a last partial one, of 500 exactly, the
   default 50,000); tessvane-move decodes that LAZ to LAS with no motion,
   which must give back the original file byte for byte (header fields,
   VLRs, records, EVLRs, waveform data: each difference is named). Should a
   reference's own round trip not give the records back, ours is held to
   what laszip reads from that file.
2. ours -> references: tessvane-move writes the file moved (and not moved)
   as LAZ at a chunk size, and the same move as LAS; every reference decodes
   the LAZ to exactly the records of that LAS, laspy reads the same header
   values, VLRs and EVLRs from both, and what follows the points is carried
   over. The same for a LAZ input moved to LAZ (its chunks kept).
3. bytes: the point data area of our LAZ (offset to the chunk table, the
   chunks, the table) against the reference compressor's for the same
   records and chunk size: identical, or where the first difference lies
   (chunk N or the table, byte offset) and the size ratio, which must be
   within 1 %.
4. exactness of tessvane-move alone: LAS -> LAZ -> LAS is byte-exact, and
   LAZ -> LAZ with no motion is a copy.
5. the real LAZ files of --samples DIR: every reference and ours decode each
   to the same records, and to those of its uncompressed twin where there
   is one; our LAS keeps the LAZ file's header fields, VLRs and EVLRs; our
   LAZ of a twin against the sample's bytes; the samples moved LAZ -> LAZ
   against the same move to LAS. A sample that a reference cannot read (an
   old compressor's) is noted, not counted.

Before all that, breaks made on purpose (a byte of a chunk, of the chunk
table, of a record, of a VLR) must be caught and placed.

A LAZ output that tessvane-move refuses with "cannot write it as LAZ" (point
formats 6-10 while their encoder is being written) is printed as NOT WRITTEN
YET and counted apart, neither passed nor failed; once it is written the
same checks apply to it.

    python3 tests/interop/check_laz_with_references.py --tessvane-move PATH \
        --mklas PATH [--lazperf-modules DIR] [--samples DIR] [--keep DIR]

Prints one line per check, a table per point format, direction and
reference, and closes with "N passed, M failed"; exits non-zero when anything
failed or nothing was checked.
"""

import argparse
import ctypes
import glob
import importlib.metadata
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
import laspy
import laszip
import lazrs

DEFAULT_CHUNK = 50000
LASZIP_USER = b"laszip encoded"
LASZIP_RECORD = 22204
NOT_WRITTEN_TEXT = "cannot write it as LAZ"
LAZPERF_FORMATS = (0, 1, 2, 3, 6, 7, 8)
WAVEPACKET13 = 9  # item type in the compression VLR


# Rotation + translation given to tessvane-move; the centre is the box's.
ANGLE = "33.5"
SHIFT = "12.25,-7.5,3"

# ---------------------------------------------------------------------------
# The LAS layout, read here without any of the libraries under comparison.

# (name, byte position, struct code) of the public header block; the last
# ones only from the minor version given.
HEADER_FIELDS = [
    ("file signature", 0, "4s", 0),
    ("file source id", 4, "H", 0),
    ("global encoding", 6, "H", 0),
    ("project GUID", 8, "16s", 0),
    ("version major", 24, "B", 0),
    ("version minor", 25, "B", 0),
    ("system identifier", 26, "32s", 0),
    ("generating software", 58, "32s", 0),
    ("creation day", 90, "H", 0),
    ("creation year", 92, "H", 0),
    ("header size", 94, "H", 0),
    ("offset to point data", 96, "I", 0),
    ("number of VLRs", 100, "I", 0),
    ("point format byte", 104, "B", 0),
    ("record length", 105, "H", 0),
    ("legacy point count", 107, "I", 0),
    ("legacy points by return", 111, "5I", 0),
    ("scale factors", 131, "3d", 0),
    ("offsets", 155, "3d", 0),
    ("max X", 179, "d", 0),
    ("min X", 187, "d", 0),
    ("max Y", 195, "d", 0),
    ("min Y", 203, "d", 0),
    ("max Z", 211, "d", 0),
    ("min Z", 219, "d", 0),
    ("start of waveform data", 227, "Q", 3),
    ("start of first EVLR", 235, "Q", 4),
    ("number of EVLRs", 243, "I", 4),
    ("point count", 247, "Q", 4),
    ("points by return", 255, "15Q", 4),
]
STANDARD_HEADER_SIZE = {0: 227, 1: 227, 2: 227, 3: 235, 4: 375}

_BASE0 = [("X", 0, 4), ("Y", 4, 4), ("Z", 8, 4), ("intensity", 12, 2), ("return bits", 14, 1),
          ("classification byte", 15, 1), ("scan angle rank", 16, 1), ("user data", 17, 1),
          ("point source id", 18, 2)]
_BASE6 = [("X", 0, 4), ("Y", 4, 4), ("Z", 8, 4), ("intensity", 12, 2), ("returns byte", 14, 1),
          ("flags byte", 15, 1), ("classification", 16, 1), ("user data", 17, 1), ("scan angle", 18, 2),
          ("point source id", 20, 2), ("GPS time", 22, 8)]


def _gps(at):
    return [("GPS time", at, 8)]


def _rgb(at):
    return [("red", at, 2), ("green", at + 2, 2), ("blue", at + 4, 2)]


def _wave(at):
    return [("wave descriptor index", at, 1), ("wave data offset", at + 1, 8), ("wave packet size", at + 9, 4),
            ("wave return location", at + 13, 4), ("wave dx", at + 17, 4), ("wave dy", at + 21, 4),
            ("wave dz", at + 25, 4)]


FORMAT_FIELDS = {
    0: _BASE0,
    1: _BASE0 + _gps(20),
    2: _BASE0 + _rgb(20),
    3: _BASE0 + _gps(20) + _rgb(28),
    4: _BASE0 + _gps(20) + _wave(28),
    5: _BASE0 + _gps(20) + _rgb(28) + _wave(34),
    6: _BASE6,
    7: _BASE6 + _rgb(30),
    8: _BASE6 + _rgb(30) + [("NIR", 36, 2)],
    9: _BASE6 + _wave(30),
    10: _BASE6 + _rgb(30) + [("NIR", 36, 2)] + _wave(38),
}
FORMAT_SIZE = {0: 20, 1: 28, 2: 26, 3: 34, 4: 57, 5: 63, 6: 30, 7: 36, 8: 38, 9: 59, 10: 67}


class Vlr:
    def __init__(self, user, record, description, data, extended):
        self.user, self.record, self.description, self.data = user, record, description, data
        self.extended = extended

    def key(self):
        return (self.user, self.record, self.description, self.data)

    def name(self):
        user = self.user.rstrip(b"\0").decode("latin-1")
        return f"{user!r} {self.record}"

    def is_laszip(self):
        return self.user.rstrip(b"\0") == LASZIP_USER and self.record == LASZIP_RECORD


class LasFile:
    """The parts of a LAS or LAZ file: header fields, VLRs, what lies between
    them and the points, the point data, EVLRs."""

    def __init__(self, data):
        self.data = data
        if len(data) < 227 or data[:4] != b"LASF":
            raise ValueError("not a LAS file")
        self.minor = data[25]
        self.header_size = struct.unpack_from("<H", data, 94)[0]
        self.offset = struct.unpack_from("<I", data, 96)[0]
        self.vlr_count = struct.unpack_from("<I", data, 100)[0]
        self.format_byte = data[104]
        self.format = self.format_byte & 0x3F
        self.compressed = bool(self.format_byte & 0xC0)
        self.record_length = struct.unpack_from("<H", data, 105)[0]
        self.count = struct.unpack_from("<I", data, 107)[0]
        self.waveform_start = 0
        self.evlr_start = 0
        self.evlr_count = 0
        if self.minor >= 3 and self.header_size >= 235:
            self.waveform_start = struct.unpack_from("<Q", data, 227)[0]
        if self.minor >= 4 and self.header_size >= 375:
            self.evlr_start, self.evlr_count, count = struct.unpack_from("<QIQ", data, 235)
            self.count = count or self.count
        self.vlrs = []
        at = self.header_size
        for _ in range(self.vlr_count):
            _, user, record, length, description = struct.unpack_from("<H16sHH32s", data, at)
            at += 54
            self.vlrs.append(Vlr(user, record, description, bytes(data[at:at + length]), False))
            at += length
        self.vlr_end = at
        self.evlrs = []
        if self.evlr_count and self.evlr_start:
            at = self.evlr_start
            for _ in range(self.evlr_count):
                if at + 60 > len(data):
                    break
                _, user, record, length, description = struct.unpack_from("<H16sHQ32s", data, at)
                at += 60
                self.evlrs.append(Vlr(user, record, description, bytes(data[at:at + length]), True))
                at += length

    def field(self, name):
        for field, at, code, minor in HEADER_FIELDS:
            if field == name:
                return struct.unpack_from("<" + code, self.data, at)

    def header_values(self):
        values = {}
        for field, at, code, minor in HEADER_FIELDS:
            if self.minor >= minor and at < self.header_size:
                v = struct.unpack_from("<" + code, self.data, at)
                values[field] = v if len(v) > 1 else v[0]
        values["header padding"] = bytes(self.data[STANDARD_HEADER_SIZE.get(self.minor, 227):self.header_size])
        return values

    def records(self):
        """The uncompressed point records (LAS only)."""
        return bytes(self.data[self.offset:self.offset + self.count * self.record_length])

    def records_end(self):
        return self.offset + self.count * self.record_length

    def point_area_end(self):
        """Of a LAZ file: where its point data area (the chunk table
        included) ends: at the EVLRs or the waveform data that follow it, or
        at the end of the file."""
        # A pointer short of the chunk table's header is stale, not an end.
        table = struct.unpack_from("<q", self.data, self.offset)[0] if self.offset + 8 <= len(self.data) else 0
        start = max(self.offset + 8, table + 8)
        ends = [p for p in (self.evlr_start if self.evlr_count else 0, self.waveform_start)
                if start <= p <= len(self.data)]
        return min(ends) if ends else len(self.data)

    def laszip_vlr(self):
        for v in self.vlrs:
            if v.is_laszip():
                return v
        return None


def printable(value):
    if isinstance(value, bytes):
        text = value.rstrip(b"\0")
        return repr(text[:40]) + ("..." if len(text) > 40 else "")
    return repr(value)


def diff_records(expected, got, fmt, record_length):
    """None when equal, else where the first difference is: record, field."""
    if len(expected) == len(got) == 0:
        return None
    if len(expected) != len(got) or len(got) % record_length:
        return (f"{len(expected) // record_length} records ({len(expected)} bytes) expected, "
                f"got {len(got) / record_length:g} ({len(got)} bytes)")
    a = np.frombuffer(expected, np.uint8).reshape(-1, record_length)
    b = np.frombuffer(got, np.uint8).reshape(-1, record_length)
    rows = np.nonzero(np.any(a != b, axis=1))[0]
    if len(rows) == 0:
        return None
    i = int(rows[0])
    column = int(np.nonzero(a[i] != b[i])[0][0])
    name, at, size = f"extra byte {column - FORMAT_SIZE[fmt]}", column, 1
    for field, start, length in FORMAT_FIELDS[fmt]:
        if start <= column < start + length:
            name, at, size = field, start, length
            break
    return (f"{len(rows)} of {len(a)} records differ; first record {i}, field {name} (byte {column}): "
            f"expected {bytes(a[i, at:at + size]).hex()}, got {bytes(b[i, at:at + size]).hex()}")


def diff_vlr_lists(what, expected, got):
    if len(expected) != len(got):
        return [f"{len(expected)} {what} expected, got {len(got)}"]
    for i, (e, g) in enumerate(zip(expected, got)):
        if e.key() != g.key():
            for part, x, y in (("user id", e.user, g.user), ("record id", e.record, g.record),
                               ("description", e.description, g.description), ("payload", e.data, g.data)):
                if x != y:
                    return [f"{what[:-1]} {i} ({e.name()}): {part} expected {printable(x)}, got {printable(y)}"]
    return []


def diff_las(expected, got, ignore=()):
    """What differs between two LAS files, field by field: a list of texts."""
    problems = []
    ev, gv = expected.header_values(), got.header_values()
    for field in ev:
        if field in ignore:
            continue
        if ev[field] != gv.get(field):
            problems.append(f"header {field}: expected {printable(ev[field])}, got {printable(gv.get(field))}")
    problems += diff_vlr_lists("VLRs", [v for v in expected.vlrs if not v.is_laszip()],
                               [v for v in got.vlrs if not v.is_laszip()])
    if "gap" not in ignore and expected.data[expected.vlr_end:expected.offset] != got.data[got.vlr_end:got.offset]:
        problems.append("the bytes between the VLRs and the points differ")
    if expected.format == got.format and expected.record_length == got.record_length:
        d = diff_records(expected.records(), got.records(), expected.format, expected.record_length)
        if d:
            problems.append(d)
    problems += diff_vlr_lists("EVLRs", expected.evlrs, got.evlrs)
    et, gt = expected.data[expected.records_end():], got.data[got.records_end():]
    if et != gt:
        problems.append(f"after the points (waveform data, EVLRs): {len(et)} bytes expected, got {len(gt)}"
                        + (f", first difference at byte {first_difference(et, gt)}" if len(et) == len(gt) else ""))
    return problems


def first_difference(a, b):
    return next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))


# ---------------------------------------------------------------------------
# The references.

class LaszipC:
    """The reference compressor's C functions, from the laszip package's
    module: laspy's path through it always writes chunks of 50,000 points,
    these set the chunk size."""

    def __init__(self):
        module = glob.glob(os.path.join(os.path.dirname(laszip.__file__), "laszip_core*"))
        self.lib = ctypes.CDLL(module[0])
        for name in ("laszip_create", "laszip_destroy", "laszip_open_reader", "laszip_get_header_pointer",
                     "laszip_get_point_pointer", "laszip_set_header", "laszip_set_chunk_size",
                     "laszip_open_writer", "laszip_read_point", "laszip_set_point", "laszip_write_point",
                     "laszip_close_reader", "laszip_close_writer", "laszip_get_error"):
            getattr(self.lib, name).restype = ctypes.c_int

    def _check(self, handle, status, what):
        if status:
            message = ctypes.c_char_p()
            self.lib.laszip_get_error(handle, ctypes.byref(message))
            raise RuntimeError(f"{what}: {(message.value or b'').decode('latin-1')}")

    def compress(self, las_path, laz_path, chunk, count):
        """Only the point data area of the result is used: this writer does
        not carry EVLRs over."""
        lib = self.lib
        reader, writer = ctypes.c_void_p(), ctypes.c_void_p()
        self._check(None, lib.laszip_create(ctypes.byref(reader)), "create")
        self._check(None, lib.laszip_create(ctypes.byref(writer)), "create")
        try:
            compressed = ctypes.c_int()
            self._check(reader, lib.laszip_open_reader(reader, os.fsencode(las_path), ctypes.byref(compressed)),
                        "open reader")
            header, point = ctypes.c_void_p(), ctypes.c_void_p()
            lib.laszip_get_header_pointer(reader, ctypes.byref(header))
            lib.laszip_get_point_pointer(reader, ctypes.byref(point))
            self._check(writer, lib.laszip_set_header(writer, header), "set header")
            self._check(writer, lib.laszip_set_chunk_size(writer, ctypes.c_uint(chunk)), "set chunk size")
            self._check(writer, lib.laszip_open_writer(writer, os.fsencode(laz_path), 1), "open writer")
            for _ in range(count):
                self._check(reader, lib.laszip_read_point(reader), "read point")
                self._check(writer, lib.laszip_set_point(writer, point), "set point")
                self._check(writer, lib.laszip_write_point(writer), "write point")
            self._check(writer, lib.laszip_close_writer(writer), "close writer")
            self._check(reader, lib.laszip_close_reader(reader), "close reader")
        finally:
            lib.laszip_destroy(reader)
            lib.laszip_destroy(writer)


class PointArea:
    """A compressed point data area: the compression VLR's payload, the chunk
    table's offset counted from the start of the area, the bytes after that
    offset field (chunks and table)."""

    def __init__(self, vlr_data, table_at, body, note=""):
        self.vlr_data, self.table_at, self.body = vlr_data, table_at, body
        self.note = note

    @classmethod
    def of_laz(cls, laz, end=None):
        vlr = laz.laszip_vlr()
        end = laz.point_area_end() if end is None else end
        table = struct.unpack_from("<q", laz.data, laz.offset)[0]
        # -1: the writer could not seek back, the offset is the file's last 8 bytes.
        if table == -1:
            table = struct.unpack_from("<q", laz.data, len(laz.data) - 8)[0]
        return cls(vlr.data if vlr else b"", table - laz.offset, bytes(laz.data[laz.offset + 8:end]))

    def size(self):
        return 8 + len(self.body)

    def stream(self):
        return struct.pack("<q", self.table_at) + self.body


def laszip_area(las_path, las, chunk, work):
    """The reference compressor's point data area for a LAS file, chunk size
    given."""
    out = os.path.join(work, "laszip-c.laz")
    LASZIP_C.compress(las_path, out, chunk, las.count)
    with open(out, "rb") as f:
        laz = LasFile(f.read())
    # Nothing follows the chunk table in what it writes.
    return PointArea.of_laz(laz, end=len(laz.data))


def laspy_laszip_area(las_path, work):
    """The same through laspy (chunks of 50,000 points)."""
    out = os.path.join(work, "laspy-laszip.laz")
    laspy.read(las_path).write(out, laz_backend=laspy.LazBackend.Laszip)
    with open(out, "rb") as f:
        return PointArea.of_laz(LasFile(f.read()))


def lazrs_area(las, chunk, parallel=False):
    vlr = lazrs.LazVlr.new_for_compression(las.format, las.record_length - FORMAT_SIZE[las.format])
    data = bytearray(vlr.record_data())
    struct.pack_into("<I", data, 12, chunk)  # the chunk size field
    vlr = lazrs.LazVlr(bytes(data))
    out = io.BytesIO()
    compressor = (lazrs.ParLasZipCompressor if parallel else lazrs.LasZipCompressor)(out, vlr)
    compressor.compress_many(np.frombuffer(las.records(), np.uint8))
    compressor.done()
    area = out.getvalue()
    # lazrs labels the wave packet item of formats 4 and 5 version 2, which
    # laszip refuses; its bytes are version 1's, so the label is put right
    # (check_references_to_ours also gives ours the file as lazrs labels it).
    note = ""
    if relabel_wave_packet(data, 2, 1):
        note = "WAVEPACKET13 labelled version 2 by lazrs, relabelled 1"
    return PointArea(bytes(data), struct.unpack_from("<q", area, 0)[0], area[8:], note)


def relabel_wave_packet(vlr_data, old, new):
    """Sets the version of the compression VLR's WAVEPACKET13 item from old
    to new in place; whether there was one to set."""
    done = False
    for i in range(struct.unpack_from("<H", vlr_data, 32)[0]):
        kind, _, version = struct.unpack_from("<3H", vlr_data, 34 + 6 * i)
        if kind == WAVEPACKET13 and version == old:
            struct.pack_into("<H", vlr_data, 34 + 6 * i + 4, new)
            done = True
    return done


def make_laz(las, area):
    """A LAZ file of the LAS file's header, VLRs and EVLRs around a reference's
    point data area, so that only the points' coding is under test: the
    compression VLR after the others, the format byte's flag, the data offset,
    and the pointers past the points moved."""
    zip_vlr = struct.pack("<H16sHH32s", 0, LASZIP_USER, LASZIP_RECORD, len(area.vlr_data),
                          b"compressed points") + area.vlr_data
    offset = las.offset + len(zip_vlr)
    points = struct.pack("<q", offset + area.table_at) + area.body
    end = offset + len(points)
    old_end = las.records_end()
    header = bytearray(las.data[:las.header_size])
    header[104] |= 0x80
    struct.pack_into("<II", header, 96, offset, las.vlr_count + 1)
    for at, value in ((227, las.waveform_start), (235, las.evlr_start)):
        if value >= old_end and at + 8 <= las.header_size:
            struct.pack_into("<Q", header, at, value - old_end + end)
    return (bytes(header) + las.data[las.header_size:las.vlr_end] + zip_vlr + las.data[las.vlr_end:las.offset]
            + points + las.data[old_end:])


LASPY_DECODERS = {
    "laszip": laspy.LazBackend.Laszip,
    "lazrs": laspy.LazBackend.Lazrs,
    "lazrs-par": laspy.LazBackend.LazrsParallel,
}


def passed_on(e):
    """References fail with exceptions of every kind (a lazrs panic is a
    BaseException of its own): all are results here, except an interrupt."""
    if isinstance(e, (KeyboardInterrupt, SystemExit)):
        raise e


def laspy_decode(path, backend):
    las = laspy.read(path, laz_backend=LASPY_DECODERS[backend])
    return las.header, las.points.array.tobytes()


def laspy_summary(header):
    """What laspy reads of a header, for comparing a LAZ file with its LAS."""
    def vlrs(items):
        return [(v.user_id, v.record_id, v.description, bytes(v.record_data_bytes()))
                for v in (items or []) if not (v.user_id == "laszip encoded" and v.record_id == LASZIP_RECORD)]
    return {
        "version": str(header.version),
        "point format": header.point_format.id,
        "record length": header.point_format.size,
        "point count": int(header.point_count),
        "scales": [float(v) for v in header.scales],
        "offsets": [float(v) for v in header.offsets],
        "mins": [float(v) for v in header.mins],
        "maxs": [float(v) for v in header.maxs],
        "points by return": [int(v) for v in header.number_of_points_by_return],
        "system identifier": header.system_identifier,
        "generating software": header.generating_software,
        "creation date": str(header.creation_date),
        "file source id": header.file_source_id,
        "global encoding": int(header.global_encoding.value),
        "GUID": str(header.uuid),
        "VLRs": vlrs(header.vlrs),
        "EVLRs": vlrs(header.evlrs),
    }


def diff_summaries(expected, got):
    problems = []
    for key, value in expected.items():
        if got.get(key) != value:
            if key in ("VLRs", "EVLRs"):
                problems.append(f"{key}: {len(value)} expected, got {len(got.get(key) or [])}, or their contents differ")
            else:
                problems.append(f"{key}: expected {value!r}, got {got.get(key)!r}")
    return problems


# ---------------------------------------------------------------------------
# The results.

class Results:
    COLUMNS = [("refs->ours", "laszip"), ("refs->ours", "lazrs"), ("refs->ours", "lazrs-par"),
               ("refs->ours", "laz-perf"),
               ("ours->refs", "laszip"), ("ours->refs", "lazrs"), ("ours->refs", "lazrs-par"),
               ("ours->refs", "laz-perf"), ("bytes", "= laszip"), ("ours", "exact"), ("ours", "= twin")]

    def __init__(self):
        self.passed = self.failed = self.not_written = 0
        self.identical = self.compared = 0
        self.cells = {}
        self.failures = []

    def _cell(self, row, column):
        return self.cells.setdefault((row, column), {"pass": 0, "fail": 0, "not written": 0, "same": 0})

    def record(self, ok, row, column, text):
        cell = self._cell(row, column)
        if ok:
            self.passed += 1
            cell["pass"] += 1
        else:
            self.failed += 1
            cell["fail"] += 1
            self.failures.append(text)
        print(f"{'PASS' if ok else 'FAIL'} {text}", flush=True)

    def not_yet(self, row, column, text):
        self.not_written += 1
        self._cell(row, column)["not written"] += 1
        print(f"NOT WRITTEN YET {text}", flush=True)

    def same_bytes(self, row, identical):
        self.compared += 1
        if identical:
            self.identical += 1
            self._cell(row, ("bytes", "= laszip"))["same"] += 1

    def table(self):
        rows = sorted({r for r, _ in self.cells}, key=lambda r: (not r.isdigit(), int(r) if r.isdigit() else 0, r))
        head = ["format"] + [f"{a} {b}" for a, b in self.COLUMNS]
        lines = []
        for r in rows:
            line = [r]
            for column in self.COLUMNS:
                c = self.cells.get((r, column))
                if not c:
                    line.append("-")
                    continue
                parts = []
                total = c["pass"] + c["fail"]
                if total:
                    parts.append(f"{c['pass']}/{total} ok" if not c["fail"] else f"{c['fail']}/{total} FAIL")
                if column == ("bytes", "= laszip") and total and r != "harness":
                    parts.append(f"{c['same']} same")
                if c["not written"]:
                    parts.append(f"{c['not written']} not written")
                line.append(", ".join(parts))
            lines.append(line)
        widths = [max(len(x[i]) for x in [head] + lines) for i in range(len(head))]
        print()
        for line in [head] + lines:
            print("  ".join(x.ljust(w) for x, w in zip(line, widths)).rstrip())


RESULTS = Results()
LASZIP_C = None


# ---------------------------------------------------------------------------
# The programs.

class Tools:
    def __init__(self, args, work):
        self.move_bin = os.path.abspath(args.tessvane_move)
        self.mklas_bin = os.path.abspath(args.mklas)
        self.lazperf = os.path.abspath(args.lazperf_modules) if args.lazperf_modules else None
        self.node = args.node
        self.work = work
        self.script_dir = os.path.dirname(os.path.abspath(__file__))

    def mklas(self, out, *args):
        r = subprocess.run([self.mklas_bin, out, *map(str, args)], capture_output=True, text=True)
        if r.returncode:
            raise RuntimeError(f"mklas {' '.join(map(str, args))}: {r.stderr.strip()}")

    def move(self, *args):
        """tessvane-move; returns (status, stderr) with status 'ok', 'not
        written' (LAZ output refused for now) or 'failed'."""
        r = subprocess.run([self.move_bin, "-q", "-j", "1", *map(str, args)], capture_output=True, text=True)
        if r.returncode == 0:
            return "ok", r.stderr.strip()
        if NOT_WRITTEN_TEXT in r.stderr:
            return "not written", r.stderr.strip()
        return "failed", (r.stderr.strip() or f"exit status {r.returncode}")

    def lazperf_decode(self, pairs):
        """Decodes [(laz, out.bin)...] with laz-perf: {laz: json result}."""
        if not pairs:
            return {}
        cmd = [self.node, os.path.join(self.script_dir, "decode_with_lazperf.mjs"), "--modules", self.lazperf]
        for laz, out in pairs:
            cmd += [laz, out]
        r = subprocess.run(cmd, capture_output=True, text=True)
        results = {}
        for line in r.stdout.splitlines():
            item = json.loads(line)
            results[item["input"]] = item
        for laz, _ in pairs:
            results.setdefault(laz, {"error": f"no answer from laz-perf (exit {r.returncode}): {r.stderr.strip()[-300:]}"})
        return results


def read(path):
    with open(path, "rb") as f:
        return f.read()


def motion_args(las, moved):
    if not moved:
        return []
    (max_x, min_x, max_y, min_y) = struct.unpack_from("<4d", las.data, 179)
    return ["-r", ANGLE, "-c", f"{(max_x + min_x) / 2:.3f},{(max_y + min_y) / 2:.3f}", "-t", SHIFT]


class LazperfQueue:
    """laz-perf decodes are gathered and run in one node process."""

    def __init__(self, tools):
        self.tools = tools
        self.items = []

    def add(self, laz_path, expected_records, fmt, record_length, row, text, column=("ours->refs", "laz-perf"),
            refusal_counts=True):
        """refusal_counts: a file laz-perf cannot read fails the check (ours),
        or is only noted (a sample of an old kind)."""
        if not self.tools.lazperf or fmt not in LAZPERF_FORMATS:
            return
        self.items.append((laz_path, expected_records, fmt, record_length, row, text, column, refusal_counts))

    def run(self):
        items, self.items = self.items, []
        pairs = [(laz, f"{laz}.lazperf.bin") for laz, *_ in items]
        answers = self.tools.lazperf_decode(pairs)
        for (laz, expected, fmt, record_length, row, text, column, refusal_counts), (_, out) in zip(items, pairs):
            answer = answers[laz]
            if "error" in answer:
                if refusal_counts:
                    RESULTS.record(False, row, column, f"{text} | laz-perf: refused: {answer['error']}")
                else:
                    print(f"NOTE {text} | laz-perf cannot decode it: {answer['error']}")
                continue
            got = read(out)
            os.remove(out)
            problems = []
            if answer["record_length"] != record_length or answer["format"] != fmt:
                problems.append(f"format {answer['format']} / record length {answer['record_length']}, "
                                f"expected {fmt} / {record_length}")
            d = diff_records(expected, got, fmt, record_length)
            if d:
                problems.append(d)
            RESULTS.record(not problems, row, column,
                           f"{text} | laz-perf: " + ("; ".join(problems) or f"{answer['points']} records equal"))


# ---------------------------------------------------------------------------
# The files made here.

class Case:
    def __init__(self, fmt, points, extra=0, evlrs=0, vlrs=True, chunks=(1000, 500, DEFAULT_CHUNK), minor=None,
                 waveform=0):
        self.fmt, self.points, self.extra, self.evlrs, self.vlrs = fmt, points, extra, evlrs, vlrs
        self.chunks, self.waveform = chunks, waveform
        self.minor = minor if minor is not None else 2 if fmt <= 3 else 3 if fmt <= 5 else 4
        self.name = (f"f{fmt} LAS 1.{self.minor} {points} pts" + (f" +{extra} extra bytes" if extra else "")
                     + (f" +{evlrs} EVLRs" if evlrs else "") + (f" +waveform data" if waveform else "")
                     + (" +VLRs" if vlrs else ""))
        self.tag = f"f{fmt}-1{self.minor}-{points}-e{extra}-v{evlrs}-w{waveform}-{int(vlrs)}"


def cases():
    out = []
    for fmt in range(11):
        out.append(Case(fmt, 2500))
        out.append(Case(fmt, 2500, extra=5))
        out.append(Case(fmt, 1, vlrs=False, chunks=(DEFAULT_CHUNK,)))
        out.append(Case(fmt, 0, vlrs=False, chunks=(DEFAULT_CHUNK,)))
    for fmt, extra in ((6, 0), (8, 4), (10, 3)):
        out.append(Case(fmt, 2500, extra=extra, evlrs=2))
    # LAS 1.4 with the older formats, EVLRs and waveform data after the
    # points, whose positions move when the points are compressed.
    out.append(Case(3, 2500, extra=2, evlrs=2, minor=4, chunks=(1000, DEFAULT_CHUNK)))
    out.append(Case(5, 2500, evlrs=1, minor=4, waveform=300, chunks=(1000, DEFAULT_CHUNK)))
    out.append(Case(4, 2500, waveform=300, chunks=(1000, DEFAULT_CHUNK)))
    return out


def add_vlrs(data, extra):
    """VLRs before the points (mklas writes none): two of the project's own,
    a third with extra bytes."""
    las = LasFile(data)
    vlrs = b""
    count = 2 + (1 if extra else 0)
    for i in range(count):
        payload = bytes((j * 37 + 11 * i + 3) & 0xFF for j in range(71 + 150 * i))
        vlrs += struct.pack("<H16sHH32s", 0, b"tessvane-check", 7 + i, len(payload), b"bytes that must pass") + payload
    header = bytearray(data[:las.header_size])
    struct.pack_into("<II", header, 96, las.offset + len(vlrs), las.vlr_count + count)
    end = las.records_end()
    for at, value in ((227, las.waveform_start), (235, las.evlr_start)):
        if value >= end and at + 8 <= las.header_size:
            struct.pack_into("<Q", header, at, value + len(vlrs))
    return bytes(header) + data[las.header_size:las.vlr_end] + vlrs + data[las.vlr_end:]


def make_case(tools, case, directory, seed):
    path = os.path.join(directory, case.tag + ".las")
    args = [case.points, case.fmt, case.minor, 0, seed]
    if case.extra:
        args.append(f"--extra-bytes={case.extra}")
    if case.evlrs:
        args += [f"--evlrs={case.evlrs}", "--evlr-bytes=70"]
    if case.waveform:
        args.append(f"--waveform-data={case.waveform}")
    tools.mklas(path, *args)
    if case.vlrs:
        data = add_vlrs(read(path), case.extra)
        with open(path, "wb") as f:
            f.write(data)
    return path


# ---------------------------------------------------------------------------
# The checks.

def check_references_to_ours(tools, case, las_path):
    """1. Each reference compresses, ours decodes with no motion: the
    original file again. Should a reference's own round trip lose something,
    ours must read what the reference decoder reads from that file."""
    las = LasFile(read(las_path))
    row = str(case.fmt)
    for chunk in case.chunks:
        for ref in ("laszip", "lazrs", "lazrs-par"):
            text = f"refs->ours | {case.name} | chunk {chunk} | {ref}"
            column = ("refs->ours", ref)
            try:
                if ref == "laszip":
                    area = laszip_area(las_path, las, chunk, tools.work)
                else:
                    area = lazrs_area(las, chunk, parallel=ref == "lazrs-par")
            except BaseException as e:  # the reference itself failed: nothing to compare
                passed_on(e)
                RESULTS.record(False, row, column, f"{text}: the reference could not compress: {e}")
                continue
            if area.note:
                text += f" ({area.note})"
            laz_path = os.path.join(tools.work, f"{case.tag}-c{chunk}-{ref}.laz")
            with open(laz_path, "wb") as f:
                f.write(make_laz(las, area))
            # The reference decoder's reading of the file, before ours.
            try:
                expected_records = laspy_decode(laz_path, "laszip")[1]
            except BaseException as e:
                passed_on(e)
                expected_records = None
                reading = f"laszip cannot read it: {e}"
            else:
                reading = diff_records(las.records(), expected_records, las.format, las.record_length)
            out = os.path.join(tools.work, f"{case.tag}-c{chunk}-{ref}.ours.las")
            status, message = tools.move("-o", out, laz_path)
            if status != "ok":
                RESULTS.record(False, row, column, f"{text}: tessvane-move: {message}")
                continue
            got = LasFile(read(out))
            if not reading:
                problems = diff_las(las, got)
                if not problems and got.data != las.data:
                    problems.append("the files differ in bytes no field names")
                done = f"{las.count} records, header, VLRs, EVLRs equal"
            elif expected_records is not None:
                # The reference lost something on its own round trip: ours
                # must read the file as the reference decoder does.
                print(f"NOTE {text}: {ref}'s own round trip is not exact ({reading}); "
                      "ours is held to laszip's reading of the file")
                problems = [p for p in diff_las(las, got) if not p.startswith(tuple("0123456789"))]
                d = diff_records(expected_records, got.records(), las.format, las.record_length)
                if d:
                    problems.append(f"against laszip's reading: {d}")
                done = f"{las.count} records as laszip reads them, header, VLRs, EVLRs equal"
            else:
                RESULTS.record(False, row, column, f"{text}: {reading}")
                continue
            if area.note:
                # The file as lazrs writes it, wave packet labelled version 2:
                # ours reads it to the same records.
                own_vlr = bytearray(area.vlr_data)
                relabel_wave_packet(own_vlr, 1, 2)
                own_laz = os.path.join(tools.work, f"{case.tag}-c{chunk}-{ref}-own.laz")
                with open(own_laz, "wb") as f:
                    f.write(make_laz(las, PointArea(bytes(own_vlr), area.table_at, area.body)))
                own_out = os.path.join(tools.work, f"{case.tag}-c{chunk}-{ref}-own.ours.las")
                own_status, own_message = tools.move("-o", own_out, own_laz)
                if own_status != "ok":
                    problems.append(f"as lazrs labels it (wave packet version 2): tessvane-move: {own_message}")
                else:
                    if LasFile(read(own_out)).records() != got.records():
                        problems.append("as lazrs labels it (wave packet version 2): other records")
                    os.remove(own_out)
                os.remove(own_laz)
                done += "; also as lazrs labels it"
            RESULTS.record(not problems, row, column, f"{text}: " + ("; ".join(problems[:4]) or done))
            os.remove(out)
            if ref == "laszip" and chunk == 1000 and case.points > 1:
                yield laz_path  # a reference-made LAZ input for the LAZ -> LAZ move
            else:
                os.remove(laz_path)


def decode_with_references(tools, queue, laz_path, expected_las, row, text):
    """2. Each reference decodes our LAZ to the records of our LAS, and laspy
    reads the same header values, VLRs and EVLRs."""
    expected = laspy_summary(laspy.open(expected_las.path).header) if hasattr(expected_las, "path") else None
    for ref in LASPY_DECODERS:
        column = ("ours->refs", ref)
        try:
            header, records = laspy_decode(laz_path, ref)
        except BaseException as e:
            passed_on(e)
            RESULTS.record(False, row, column, f"{text} | {ref}: cannot decode: {type(e).__name__}: {e}")
            continue
        problems = []
        d = diff_records(expected_las.records(), records, expected_las.format, expected_las.record_length)
        if d:
            problems.append(d)
        if expected is not None:
            problems += diff_summaries(expected, laspy_summary(header))
        RESULTS.record(not problems, row, column,
                       f"{text} | {ref}: " + ("; ".join(problems[:4]) or f"{expected_las.count} records, header, VLRs equal"))
    queue.add(laz_path, expected_las.records(), expected_las.format, expected_las.record_length, row, text)
    # What follows the points (waveform data, EVLRs) comes along unchanged,
    # and the header points at it.
    laz = LasFile(read(laz_path))
    ours_tail, las_tail = laz.data[laz.point_area_end():], expected_las.data[expected_las.records_end():]
    problems = []
    if ours_tail != las_tail:
        problems.append(f"the LAZ has {len(ours_tail)} bytes after its point data, the LAS {len(las_tail)}"
                        + (", not the same" if len(ours_tail) == len(las_tail) else ""))
    for name, z, l in (("start of waveform data", laz.waveform_start, expected_las.waveform_start),
                       ("start of first EVLR", laz.evlr_start, expected_las.evlr_start)):
        if (z == 0) != (l == 0) or (l and l - expected_las.records_end() != z - laz.point_area_end()):
            problems.append(f"{name}: {z} in the LAZ, {l} in the LAS (points end at {laz.point_area_end()} "
                            f"and {expected_las.records_end()})")
    RESULTS.record(not problems, row, ("ours", "exact"), f"{text} | what follows the points: "
                   + ("; ".join(problems) or f"{len(las_tail)} bytes carried over, pointed at"))


class LasOnDisk(LasFile):
    def __init__(self, path):
        super().__init__(read(path))
        self.path = path


def locate(ours, ref_area, ours_laz):
    """Where two point data areas first differ: chunk N or the chunk table."""
    a, b = ours.stream(), ref_area.stream()
    n = min(len(a), len(b))
    block = next((i for i in range(0, n, 4096) if a[i:i + 4096] != b[i:i + 4096]), None)
    first = n  # one is the start of the other
    if block is not None:
        first = next((i for i in range(block, min(block + 4096, n)) if a[i] != b[i]), n)
    if first < 8:
        return f"the chunk table offset (ours {ours.table_at}, reference {ref_area.table_at} from the area's start)"
    where = f"byte {first} of the point data area (file offset {ours_laz.offset + first})"
    if first == n:
        where += f", where the {'reference' if len(a) > n else 'ours'} ends"
    if first >= ours.table_at:
        return f"{where}: in the chunk table (byte {first - ours.table_at} of it)"
    try:
        source = io.BytesIO(ours_laz.data)
        source.seek(ours_laz.offset)
        table = lazrs.read_chunk_table(source, lazrs.LazVlr(ours_laz.laszip_vlr().data))
        at = 8
        for index, entry in enumerate(table):
            size = entry[1] if isinstance(entry, (tuple, list)) else entry
            if first < at + size:
                return f"{where}: chunk {index}, byte {first - at} of it"
            at += size
    except BaseException as e:
        passed_on(e)
    return where


def compare_bytes(ours_laz_path, ref_area, row, text):
    """3. Our point data area against the reference compressor's."""
    ours_laz = LasFile(read(ours_laz_path))
    ours = PointArea.of_laz(ours_laz)
    identical = ours.stream() == ref_area.stream()
    ratio = ours.size() / ref_area.size()
    RESULTS.same_bytes(row, identical)
    if identical:
        detail = f"identical ({ours.size()} bytes)"
    else:
        detail = (f"NOT identical: first difference at {locate(ours, ref_area, ours_laz)}; "
                  f"size ratio {ratio:.5f} ({ours.size()} / {ref_area.size()} bytes)")
    RESULTS.record(0.99 <= ratio <= 1.01, row, ("bytes", "= laszip"), f"{text} | bytes against laszip: {detail}")


def not_written_columns(tools, fmt):
    """The decoders that would have checked a LAZ output not written yet."""
    columns = [("ours->refs", r) for r in LASPY_DECODERS]
    if tools.lazperf and fmt in LAZPERF_FORMATS:
        columns.append(("ours->refs", "laz-perf"))
    return columns + [("ours", "exact")]


def check_ours_to_references(tools, queue, case, las_path, reference_laz):
    las = LasFile(read(las_path))
    row = str(case.fmt)
    runs = [(chunk, moved) for chunk in case.chunks for moved in (False, True)]
    for chunk, moved in runs:
        how = "moved" if moved else "not moved"
        text = f"ours->refs | {case.name} | chunk {chunk} | {how}"
        stem = os.path.join(tools.work, f"{case.tag}-c{chunk}-{'m' if moved else 'n'}")
        motion = motion_args(las, moved)
        status, message = tools.move(*motion, "--chunk-size", chunk, "-o", stem + ".laz", las_path)
        if status == "not written":
            extra = [("bytes", "= laszip")] + ([] if moved else [("ours", "exact")] * 2)
            for column in not_written_columns(tools, case.fmt) + extra:
                RESULTS.not_yet(row, column, f"{text} | {column[1]}: {message}")
            continue
        if status != "ok":
            RESULTS.record(False, row, ("ours->refs", "laszip"), f"{text}: tessvane-move LAS -> LAZ: {message}")
            continue
        status, message = tools.move(*motion, "-o", stem + ".las", las_path)
        if status != "ok":
            RESULTS.record(False, row, ("ours->refs", "laszip"), f"{text}: tessvane-move LAS -> LAS: {message}")
            continue
        ours_las = LasOnDisk(stem + ".las")
        decode_with_references(tools, queue, stem + ".laz", ours_las, row, text)

        # 3. Our bytes against the reference compressor's for the same records.
        try:
            ref_area = laszip_area(stem + ".las", ours_las, chunk, tools.work)
        except BaseException as e:
            passed_on(e)
            RESULTS.record(False, row, ("bytes", "= laszip"), f"{text}: the reference could not compress: {e}")
        else:
            compare_bytes(stem + ".laz", ref_area, row, text)
            if chunk == DEFAULT_CHUNK and not moved:
                # The C functions' chunk size setting against laspy's own path.
                via_laspy = laspy_laszip_area(stem + ".las", tools.work)
                RESULTS.record(via_laspy.stream() == ref_area.stream(), "harness", ("bytes", "= laszip"),
                               f"{text} | harness: laspy's laszip path and the C functions write the same bytes")

        # 4. Round trip with tessvane-move alone.
        if not moved:
            back = stem + ".back.las"
            status, message = tools.move("-o", back, stem + ".laz")
            if status != "ok":
                RESULTS.record(False, row, ("ours", "exact"), f"{text} | round trip: LAZ -> LAS: {message}")
            else:
                problems = diff_las(las, LasFile(read(back)))
                if not problems and read(back) != las.data:
                    problems.append("the files differ in bytes no field names")
                RESULTS.record(not problems, row, ("ours", "exact"),
                               f"{text} | round trip LAS -> LAZ -> LAS: " + ("; ".join(problems[:4]) or "byte-exact"))
                os.remove(back)
            copy = stem + ".copy.laz"
            status, message = tools.move("-o", copy, stem + ".laz")
            same = status == "ok" and read(copy) == read(stem + ".laz")
            if status == "ok" and not same:
                a, b = read(stem + ".laz"), read(copy)
                message = (f"not a copy of its input: {len(b)} bytes for {len(a)}, "
                           f"first difference at byte {first_difference(a, b)}")
            RESULTS.record(same, row, ("ours", "exact"),
                           f"{text} | LAZ -> LAZ with no motion: " + ("a copy" if same else message))
            if os.path.exists(copy):
                os.remove(copy)

    # A reference's LAZ moved to LAZ (its chunks kept) against the same move
    # to LAS, by a turn and by a translation of whole stored units. A turn of
    # formats 6-10 takes the layer path (only the coordinate and wave packet
    # layers coded anew, the others' bytes kept); the translation decodes no
    # chunk (each chunk's first point moved): the report must say so.
    if reference_laz:
        (sx, sy, sz) = struct.unpack_from("<3d", las.data, 131)
        shift = f"{100 * sx!r},{-200 * sy!r},{(3 * sz if case.fmt >= 6 else 0)!r}"
        moves = [("moved", motion_args(las, True), "layers" if case.fmt >= 6 else None),
                 ("translated by whole units", ["-t", shift], "translated")]
        for index, (what, motion, expected_path) in enumerate(moves):
            text = f"ours->refs | {case.name} | LAZ (laszip, chunk 1000) {what} to LAZ"
            stem = os.path.join(tools.work, f"{case.tag}-lazlaz{index}")
            status, message = tools.move(*motion, "--report", stem + ".json", "-o", stem + ".laz", reference_laz)
            if status == "ok" and expected_path:
                with open(stem + ".json") as f:
                    path = json.load(f)["files"][0].get("laz_path")
                RESULTS.record(path == expected_path, row, ("ours", "exact"),
                               f"{text} | the move took the {path} path ({expected_path} expected)")
            if status == "not written":
                for column in not_written_columns(tools, case.fmt) + [("bytes", "= laszip")]:
                    RESULTS.not_yet(row, column, f"{text} | {column[1]}: {message}")
            elif status != "ok":
                RESULTS.record(False, row, ("ours->refs", "laszip"), f"{text}: tessvane-move LAZ -> LAZ: {message}")
            else:
                status, message = tools.move(*motion, "-o", stem + ".las", las_path)
                if status != "ok":
                    RESULTS.record(False, row, ("ours->refs", "laszip"), f"{text}: tessvane-move LAS -> LAS: {message}")
                else:
                    ours_las = LasOnDisk(stem + ".las")
                    decode_with_references(tools, queue, stem + ".laz", ours_las, row, text)
                    try:
                        ref_area = laszip_area(stem + ".las", ours_las, 1000, tools.work)
                    except BaseException as e:
                        passed_on(e)
                        RESULTS.record(False, row, ("bytes", "= laszip"), f"{text}: the reference could not compress: {e}")
                    else:
                        compare_bytes(stem + ".laz", ref_area, row, text)


def diff_converted_header(laz, las):
    """A LAZ file against its conversion to LAS: every header field, VLR and
    EVLR but the data offset, the VLR count, the format byte's compression
    bits, the compression VLR and the positions of what follows the points."""
    problems = []
    zv, sv = laz.header_values(), las.header_values()
    moved = ("offset to point data", "number of VLRs", "point format byte", "start of first EVLR",
             "start of waveform data")
    for field, value in zv.items():
        if field not in moved and sv.get(field) != value:
            problems.append(f"header {field}: the LAZ has {printable(value)}, ours {printable(sv.get(field))}")
    if laz.format_byte & 0x3F != las.format_byte:
        problems.append(f"point format byte: the LAZ has {laz.format_byte:#x}, ours {las.format_byte:#x}")
    if laz.vlr_count - (1 if laz.laszip_vlr() else 0) != las.vlr_count:
        problems.append(f"{las.vlr_count} VLRs, the LAZ has {laz.vlr_count} with the compression VLR")
    problems += diff_vlr_lists("VLRs", [v for v in laz.vlrs if not v.is_laszip()], las.vlrs)
    problems += diff_vlr_lists("EVLRs", laz.evlrs, las.evlrs)
    return problems


def check_samples(tools, queue, folder):
    """5. The real LAZ files, written by the field's own tools."""
    row = "samples"
    lazs = sorted(glob.glob(os.path.join(folder, "*.laz")))
    if not lazs:
        RESULTS.record(False, row, ("ours->refs", "laszip"), f"samples | {folder}: no .laz file")
        return
    for laz_path in lazs:
        name = os.path.basename(laz_path)
        twin_path = os.path.splitext(laz_path)[0] + ".las"
        if name.startswith("simple-laszip-compressor-version"):
            twin_path = os.path.join(folder, "simple.las")
        twin = LasOnDisk(twin_path) if os.path.exists(twin_path) else None
        laz = LasFile(read(laz_path))
        text = f"samples | {name} (format {laz.format}, {laz.count} points)"

        # Ours decodes; the references decode; all the same records.
        out = os.path.join(tools.work, name + ".ours.las")
        status, message = tools.move("-o", out, laz_path)
        if status != "ok":
            RESULTS.record(False, row, ("refs->ours", "laszip"), f"{text} | ours: tessvane-move: {message}")
            continue
        ours = LasOnDisk(out)
        decoded = {}
        for ref in LASPY_DECODERS:
            try:
                decoded[ref] = laspy_decode(laz_path, ref)[1]
            except BaseException as e:
                passed_on(e)
                # A sample the reference cannot read says nothing of ours.
                print(f"NOTE {text} | {ref} cannot decode it: {type(e).__name__}: {e}")
        for ref, records in decoded.items():
            d = diff_records(records, ours.records(), laz.format, laz.record_length)
            RESULTS.record(not d, row, ("refs->ours", ref),
                           f"{text} | ours against {ref}: " + (d or f"{ours.count} records equal"))
        # Our LAS is the LAZ file's exact conversion: its header fields, VLRs
        # and EVLRs, but for what compression changes.
        problems = diff_converted_header(laz, ours)
        RESULTS.record(not problems, row, ("refs->ours", "laszip"),
                       f"{text} | ours keeps the LAZ file's header fields, VLRs, EVLRs: "
                       + ("; ".join(problems[:4]) or "equal"))
        if twin:
            d = diff_records(twin.records(), ours.records(), laz.format, laz.record_length)
            RESULTS.record(not d, row, ("ours", "= twin"), f"{text} | ours against the twin {os.path.basename(twin_path)}: "
                           + (d or f"{twin.count} records equal"))
            # The twin's header and VLRs: as the sample's README tells, they
            # may have been written by another tool than the LAZ (a note only).
            others = diff_las(twin, ours, ignore=("offset to point data", "gap"))
            if others:
                print(f"NOTE {text} | the twin's header or VLRs differ from the LAZ file's: {'; '.join(others[:3])}")
            for ref, records in decoded.items():
                d = diff_records(twin.records(), records, laz.format, laz.record_length)
                if d:  # a reference against the twin: a fault of the sample, not ours
                    print(f"NOTE {text} | {ref} against the twin: {d}")
        queue.add(laz_path, ours.records(), laz.format, laz.record_length, row,
                  f"{text} | laz-perf against ours", column=("refs->ours", "laz-perf"), refusal_counts=False)
        os.remove(out)

        # Our LAZ of the twin against the sample's own bytes (both chunks of 50,000).
        vlr = laz.laszip_vlr()
        chunk = struct.unpack_from("<I", vlr.data, 12)[0] if vlr else DEFAULT_CHUNK
        compressor = struct.unpack_from("<H", vlr.data, 0)[0] if vlr else 0
        if twin and compressor == 2 and laz.format <= 5 and laz.count:
            mine = os.path.join(tools.work, name + ".ours.laz")
            status, message = tools.move("--chunk-size", chunk, "-o", mine, twin_path)
            if status == "not written":
                RESULTS.not_yet(row, ("bytes", "= laszip"), f"{text} | bytes: {message}")
            elif status != "ok":
                RESULTS.record(False, row, ("bytes", "= laszip"), f"{text} | bytes: tessvane-move: {message}")
            else:
                compare_bytes(mine, PointArea.of_laz(laz), row, f"{text} | our LAZ of the twin against the sample")
                os.remove(mine)

        # The sample moved LAZ -> LAZ against the same move LAZ -> LAS.
        if laz.count and laz.count <= 200000:
            motion = motion_args(laz, True)
            stem = os.path.join(tools.work, name + ".moved")
            status, message = tools.move(*motion, "-o", stem + ".laz", laz_path)
            mtext = f"{text} | moved LAZ -> LAZ"
            if status == "not written":
                for column in not_written_columns(tools, laz.format):
                    RESULTS.not_yet(row, column, f"{mtext} | {column[1]}: {message}")
            elif status != "ok":
                RESULTS.record(False, row, ("ours->refs", "laszip"), f"{mtext}: tessvane-move: {message}")
            else:
                status, message = tools.move(*motion, "-o", stem + ".las", laz_path)
                if status != "ok":
                    RESULTS.record(False, row, ("ours->refs", "laszip"), f"{mtext}: LAZ -> LAS: {message}")
                else:
                    decode_with_references(tools, queue, stem + ".laz", LasOnDisk(stem + ".las"), row, mtext)
    queue.run()
    for path in glob.glob(os.path.join(tools.work, "*.moved.la?")):
        os.remove(path)


def check_the_checker(tools):
    """Breaks made on purpose must be caught, and placed where they were
    made: a byte of chunk 1, a byte of the chunk table, a field of a record,
    a VLR byte."""
    row = "harness"
    column = ("bytes", "= laszip")
    las_path = os.path.join(tools.work, "harness.las")
    tools.mklas(las_path, 2500, 3, 2, 0, 99)
    data = add_vlrs(read(las_path), 0)
    with open(las_path, "wb") as f:
        f.write(data)
    las = LasFile(read(las_path))
    laz_path = os.path.join(tools.work, "harness.laz")
    status, message = tools.move("--chunk-size", 1000, "-o", laz_path, las_path)
    if status != "ok":
        RESULTS.record(False, row, column, f"harness: tessvane-move cannot write format 3 as LAZ: {message}")
        return
    good = read(laz_path)
    ours = LasFile(good)
    reference = PointArea.of_laz(ours)
    source = io.BytesIO(good)
    source.seek(ours.offset)
    table = lazrs.read_chunk_table(source, lazrs.LazVlr(ours.laszip_vlr().data))
    first_chunk = table[0][1] if isinstance(table[0], (tuple, list)) else table[0]
    for what, at, wanted in (("a byte of chunk 1", ours.offset + 8 + first_chunk + 10, "chunk 1, byte 10 of it"),
                             ("a byte of the chunk table", ours.offset + reference.table_at + 9,
                              "in the chunk table (byte 9 of it)")):
        broken = bytearray(good)
        broken[at] ^= 0x40
        found = locate(PointArea.of_laz(LasFile(bytes(broken))), reference, LasFile(bytes(broken)))
        RESULTS.record(wanted in found, row, column, f"harness: {what} broken on purpose is found at: {found}")
    records = bytearray(las.records())
    records[7 * las.record_length + 12] ^= 1
    found = diff_records(las.records(), bytes(records), las.format, las.record_length) or ""
    RESULTS.record("first record 7, field intensity" in found, row, column,
                   f"harness: an intensity broken on purpose is found: {found}")
    broken = bytearray(las.data)
    broken[las.header_size + 54 + 5] ^= 1
    found = "; ".join(diff_las(las, LasFile(bytes(broken))))
    RESULTS.record("VLR 0" in found and "payload" in found, row, column,
                   f"harness: a VLR byte broken on purpose is found: {found}")


def main():
    global LASZIP_C
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tessvane-move", required=True)
    parser.add_argument("--mklas", required=True)
    parser.add_argument("--lazperf-modules", help="npm prefix laz-perf is installed into")
    parser.add_argument("--node", default="node")
    parser.add_argument("--samples", help="folder of sample LAZ files and their LAS twins")
    parser.add_argument("--keep", help="make the files in this folder and keep them")
    args = parser.parse_args()

    started = time.monotonic()
    # A lazrs panic is a result here: its message is enough, without a backtrace.
    os.environ["RUST_BACKTRACE"] = "0"
    versions = ", ".join(f"{name} {importlib.metadata.version(name)}" for name in ("laspy", "laszip", "lazrs", "numpy"))
    print(f"references: {versions}, laz-perf "
          + (f"from {args.lazperf_modules}" if args.lazperf_modules else "not given: its checks are left out"))
    LASZIP_C = LaszipC()
    work = args.keep or tempfile.mkdtemp(prefix="laz-references-")
    os.makedirs(work, exist_ok=True)
    try:
        tools = Tools(args, work)
        queue = LazperfQueue(tools)
        check_the_checker(tools)
        for seed, case in enumerate(cases(), start=11):
            las_path = make_case(tools, case, work, seed)
            kept = list(check_references_to_ours(tools, case, las_path))
            check_ours_to_references(tools, queue, case, las_path, kept[0] if kept else None)
        queue.run()
        if args.samples:
            check_samples(tools, queue, args.samples)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    RESULTS.table()
    print()
    print(f"point data areas byte-identical to laszip's: {RESULTS.identical} of {RESULTS.compared}")
    if RESULTS.not_written:
        print(f"{RESULTS.not_written} checks not run: LAZ output not written yet by tessvane-move "
              f"(\"{NOT_WRITTEN_TEXT}\"); neither passed nor failed")
    if RESULTS.failures:
        print("failures:")
        for f in RESULTS.failures[:30]:
            print(f"  {f}")
    print(f"time: {time.monotonic() - started:.1f} s")
    print(f"{RESULTS.passed} passed, {RESULTS.failed} failed")
    return 0 if RESULTS.passed and not RESULTS.failed else 1


if __name__ == "__main__":
    sys.exit(main())
