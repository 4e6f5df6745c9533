#!/usr/bin/env python3
"""Checks COPC files with readers this project did not write.

For each file given: laspy's CopcReader (lazrs backend) and copclib read the
hierarchy and the points. A query of the whole box gives every point of the
file exactly once (the same multiset as reading the file as plain LAZ); a
query of a smaller box gives exactly the points inside it; every node's
points lie inside its cube, the cube the info record gives (copclib's own
Box(key, header) is drawn from the header's box instead, which COPC does not
ask writers to make equal to the octree's cube). Exits non-zero naming the first thing wrong.
"""
import argparse
import sys

import numpy as np
import laspy
from laspy.copc import Bounds, CopcReader
import copclib


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def rows(points):
    """The stored coordinates and times of points, sorted: a multiset to compare."""
    a = np.stack([np.asarray(points.X, dtype=np.int64), np.asarray(points.Y, dtype=np.int64),
                  np.asarray(points.Z, dtype=np.int64),
                  np.asarray(points.gps_time, dtype=np.float64).view(np.int64)], axis=1)
    return a[np.lexsort(a.T[::-1])]


def check_laspy(path):
    plain = laspy.read(path)
    expected = rows(plain.points)
    with CopcReader.open(path) as reader:
        header = reader.header
        everything = reader.query()
        got = rows(everything)
        if got.shape != expected.shape or not np.array_equal(got, expected):
            fail(f"{path}: laspy's whole-box query gives {len(got)} points, not the file's {len(expected)} once each")
        lo, hi = header.mins, header.maxs
        sub = Bounds(mins=lo + (hi - lo) * 0.25, maxs=lo + (hi - lo) * 0.6)
        inside = reader.query(bounds=sub)
        # Inside in stored units: the box's faces rounded to the stored grid, as laspy compares.
        lo_s = np.round((sub.mins - header.offsets) / header.scales).astype(np.int64)
        hi_s = np.round((sub.maxs - header.offsets) / header.scales).astype(np.int64)
        stored = [np.asarray(plain.X, dtype=np.int64), np.asarray(plain.Y, dtype=np.int64),
                  np.asarray(plain.Z, dtype=np.int64)]
        mask = np.ones(len(stored[0]), dtype=bool)
        for a in range(3):
            mask &= (lo_s[a] <= stored[a]) & (stored[a] <= hi_s[a])
        want = rows(plain.points[mask])
        got = rows(inside)
        if not np.array_equal(got, want):
            fail(f"{path}: laspy's sub-box query gives {len(got)} points, {len(want)} lie inside")
    return len(expected)


def check_copclib(path, count):
    reader = copclib.FileReader(path)
    info = reader.copc_config.copc_info
    total = 0
    slack = 1e-9 * info.halfsize  # rounding of the cube's faces, not of the points
    for node in reader.GetAllNodes():
        points = reader.GetPoints(node)
        total += len(points)
        side = 2 * info.halfsize / (1 << node.key.d)
        lo = [info.center_x - info.halfsize + side * node.key.x, info.center_y - info.halfsize + side * node.key.y,
              info.center_z - info.halfsize + side * node.key.z]
        for p in points:
            c = (p.x, p.y, p.z)
            for a in range(3):
                if not (lo[a] - slack <= c[a] <= lo[a] + side + slack):
                    fail(f"{path}: copclib finds a point of node {node.key} outside its cube")
    if total != count:
        fail(f"{path}: copclib reads {total} points, not {count}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    for path in args.files:
        count = check_laspy(path)
        check_copclib(path, count)
        print(f"{path}: {count} points, laspy and copclib agree")


if __name__ == "__main__":
    main()
