"""tessvane.transform gives the stored values the command writes, for every
motion and change of CRS tessvane.move takes."""

from __future__ import annotations

import pathlib
import re
import struct
import subprocess

import numpy as np
import pytest

import tessvane


def stored_values(path: pathlib.Path):
    """X, Y, Z, scale factors and offsets of a LAS file, read with NumPy."""
    data = path.read_bytes()
    start, = struct.unpack_from("<I", data, 96)
    length, count = struct.unpack_from("<HI", data, 105)
    if data[25] >= 4 and count == 0:
        count, = struct.unpack_from("<Q", data, 247)
    scale = struct.unpack_from("<3d", data, 131)
    offset = struct.unpack_from("<3d", data, 155)
    records = np.frombuffer(data, dtype=np.uint8, count=count * length, offset=start).reshape(count, length)
    xyz = records[:, :12].copy().view("<i4")
    return xyz[:, 0], xyz[:, 1], xyz[:, 2], scale, offset


MOTIONS = [
    (dict(rotate=30, centre=(500500, 4000500), translate=(10, 20, 1)),
     ["--rotate=30", "--centre=500500,4000500", "--translate=10,20,1"]),
    (dict(rotate=-0.001, centre=(500123.456, 4000987.654)), ["--rotate=-0.001", "--centre=500123.456,4000987.654"]),
    (dict(rotate=180, centre=(0, 0), translate=(1000001, 8000001, 0)),
     ["--rotate=180", "--centre=0,0", "--translate=1000001,8000001,0"]),
    (dict(translate=(0.005, -0.015, 0.025)), ["--translate=0.005,-0.015,0.025"]),
]


@pytest.mark.parametrize("motion", MOTIONS, ids=["turn", "small_turn", "half_turn", "half_steps"])
@pytest.mark.parametrize("fmt", [(3, 2), (6, 4)], ids=["f3", "f6"])
def test_same_stored_values_as_the_command(command, mklas, tmp_path, motion, fmt):
    source = mklas(tmp_path / "in.las", 30000, *fmt)
    keywords, flags = motion
    subprocess.run([str(command), *flags, "--keep-offsets", "-o", str(tmp_path / "out.las"), str(source)], check=True)
    x, y, z, scale, offset = stored_values(source)
    ex, ey, ez, out_scale, out_offset = stored_values(tmp_path / "out.las")
    assert (out_scale, out_offset) == (scale, offset)
    for threads in (1, 3):
        gx, gy, gz = tessvane.transform(x, y, z, scale=scale, offset=offset, threads=threads, **keywords)
        assert gx.dtype == np.int32
        np.testing.assert_array_equal(gx, ex)
        np.testing.assert_array_equal(gy, ey)
        np.testing.assert_array_equal(gz, ez)


MATRIX = [[0.8, -0.6, 0, 1000], [0.6, 0.8, 0, -2500.5], [0, 0, 1, 3.25]]
HELMERT = (10, -20, 3, 0.5, -0.25, 1.5, 2.5)

# (name, keywords of both tessvane.move and tessvane.transform)
STEPS = [
    ("matrix", dict(matrix=MATRIX)),
    ("helmert_position_vector", dict(helmert=HELMERT, helmert_convention="position-vector")),
    ("helmert_coordinate_frame", dict(helmert=HELMERT, helmert_convention="coordinate-frame")),
    ("rotate_3d_about_pivot", dict(rotate_3d=[("z", 10), ("x", 0.01)], pivot=(500500, 4000500, 150), scale_by=1.0001)),
    ("matrix_and_shift_inverted", dict(matrix=MATRIX, translate=(1, 2, 3), invert=True)),
    ("utm_to_lonlat", dict(from_crs="EPSG:32617", to_crs="EPSG:4326")),
    ("matrix_then_lonlat", dict(matrix=MATRIX, from_crs="EPSG:32617", to_crs="EPSG:4326")),
    ("through_ecef_and_back", dict(
        from_crs="EPSG:32617", from_vertical_crs="ellipsoidal", helmert_convention="position-vector",
        steps=[("to_crs", "EPSG:4978"), ("helmert", (1, 2, 3, 0.1, 0.2, 0.3, 1)), ("to_crs", "EPSG:32617")])),
]


@pytest.mark.parametrize("keywords", [s[1] for s in STEPS], ids=[s[0] for s in STEPS])
def test_every_step_gives_the_stored_values_move_writes(mklas, tmp_path, keywords):
    source = mklas(tmp_path / "utm.las", 3000, 6, 4)
    tessvane.move(source, tmp_path / "out.las", **keywords)
    x, y, z, scale, offset = stored_values(source)
    ex, ey, ez, out_scale, out_offset = stored_values(tmp_path / "out.las")
    given = tessvane.transform(x, y, z, scale=scale, offset=offset, output_scale=out_scale, output_offset=out_offset,
                               threads=3, **keywords)
    chosen = tessvane.transform(x, y, z, scale=scale, offset=offset, **keywords)
    for got in (given, chosen):
        assert (got.scale, got.offset) == (out_scale, out_offset)
        gx, gy, gz = got
        np.testing.assert_array_equal(gx, ex)
        np.testing.assert_array_equal(gy, ey)
        np.testing.assert_array_equal(gz, ez)


def test_offsets_given_for_a_motion_write_against_them():
    x = np.array([0, 100, -100], dtype=np.int32)
    moved = tessvane.transform(x, x, x, translate=(1, 2, 3), scale=(0.01, 0.01, 0.01), offset=(0, 0, 0),
                               output_offset=(1, 2, 3))
    assert moved.offset == (1.0, 2.0, 3.0) and moved.scale == (0.01, 0.01, 0.01)
    for axis in moved:
        np.testing.assert_array_equal(axis, x)


def test_arrays_of_other_layouts_give_the_same_values():
    rng = np.random.default_rng(5)
    xyz = rng.integers(-10**8, 10**8, size=(50001, 3), dtype=np.int32)
    keywords = dict(rotate=17, centre=(3.5, -2.25), translate=(1, 2, 3), scale=(0.01, 0.01, 0.001), offset=(0, 0, 0))
    expected = tessvane.transform(xyz[:, 0].copy(), xyz[:, 1].copy(), xyz[:, 2].copy(), **keywords)
    for got in (
        tessvane.transform(xyz[:, 0], xyz[:, 1], xyz[:, 2], **keywords),  # strided views
        tessvane.transform(*(xyz.T.astype(np.int64)), **keywords),  # wider integers
        tessvane.transform(*(list(c) for c in xyz.T), **keywords),  # plain lists
    ):
        for a, b in zip(got, expected):
            np.testing.assert_array_equal(a, b)
    empty = tessvane.transform([], [], [], translate=(1, 1, 1), scale=(1, 1, 1), offset=(0, 0, 0))
    assert [len(a) for a in empty] == [0, 0, 0]


def test_the_inputs_are_left_alone():
    x = np.arange(10, dtype=np.int32)
    kept = x.copy()
    tessvane.transform(x, x, x, translate=(5, 5, 5), scale=(1, 1, 1), offset=(0, 0, 0))
    np.testing.assert_array_equal(x, kept)


def test_an_unstorable_value_names_its_point_and_axis():
    n = 100000
    x = np.zeros(n, dtype=np.int32)
    y = np.zeros(n, dtype=np.int32)
    z = np.zeros(n, dtype=np.int32)
    y[70001] = 2**31 - 10
    y[90000] = 2**31 - 1
    with pytest.raises(tessvane.UnstorableError) as caught:
        tessvane.transform(x, y, z, translate=(0, 0.5, 0), scale=(0.01, 0.01, 0.01), offset=(0, 0, 0), threads=4)
    assert (caught.value.index, caught.value.axis) == (70001, 1)
    assert "point 70001" in str(caught.value)


UTM = dict(scale=(0.01, 0.01, 0.01), offset=(500000, 4000000, 0))

# (keywords, the error, a few words of its message)
REFUSALS = [
    (dict(rotate=1, scale=(1, 1, 1), offset=(0, 0, 0)), tessvane.UsageError, "--centre"),
    (dict(translate=(1, 1, 1), scale=(0, 1, 1), offset=(0, 0, 0)), tessvane.RefusedError, "no coordinates"),
    (dict(translate=(1, 1), scale=(1, 1, 1), offset=(0, 0, 0)), tessvane.UsageError, "translate"),
    (dict(helmert=HELMERT, **UTM), tessvane.UsageError, "--helmert-convention"),
    (dict(rotate_3d="z:10", **UTM), tessvane.UsageError, "--pivot"),
    (dict(to_crs="EPSG:4326", **UTM), tessvane.UsageError, "--from-crs"),
    (dict(steps=[("to_crs", "EPSG:4326")], **UTM), tessvane.UsageError, "--from-crs"),
    (dict(from_crs="EPSG:32617", to_crs="EPSG:4326", invert=True, **UTM), tessvane.UsageError, "--invert"),
    (dict(from_crs="EPSG:32617", to_crs="EPSG:4326", heights="keep", from_vertical_crs="ellipsoidal", **UTM),
     tessvane.UsageError, "--heights=keep"),
    (dict(from_crs="EPSG:32617", **UTM), tessvane.UsageError, "--to-crs"),
    (dict(matrix=MATRIX, steps=[("to_crs", "EPSG:4326")], from_crs="EPSG:32617", **UTM), tessvane.UsageError,
     "not both"),
    (dict(steps=[("shear", 1)], **UTM), tessvane.UsageError, "no step"),
    (dict(translate=(1, 1, 1), output_scale=(0.001, 0.001, 0.001), **UTM), tessvane.UsageError, "output_scale"),
    (dict(from_crs="EPSG:32617", to_crs="EPSG:4326", scale_factors="keep", output_scale=(1e-7, 1e-7, 0.01), **UTM),
     tessvane.UsageError, "not both"),
    (dict(from_crs="EPSG:32617", to_crs="EPSG:32617+5703", **UTM), tessvane.RefusedError, "has heights"),
    # 90 degrees east of the zone's meridian: beyond the projection's domain.
    (dict(from_crs="EPSG:4326", to_crs="EPSG:32617", scale=(1, 1, 1), offset=(8, -2, 0)), tessvane.RefusedError,
     "point 0 lies where the change of CRS cannot take it"),
]


@pytest.mark.parametrize("keywords, error, words", REFUSALS,
                         ids=["no_centre", "zero_scale", "short_translate", "helmert_alone", "rotate_3d_alone",
                              "to_crs_alone", "steps_to_crs_alone", "invert_a_reprojection", "heights_kept_and_named",
                              "from_crs_alone", "steps_and_keywords", "unknown_step", "new_scale_without_crs",
                              "output_scale_and_scale_factors", "compound_target_from_2d", "beyond_the_domain"])
def test_refusals(keywords, error, words):
    with pytest.raises(error, match=re.escape(words)):
        tessvane.transform([1], [2], [3], **keywords)


def test_a_change_of_crs_no_offset_can_hold_is_unstorable():
    # A kilometre east at picometre steps of longitude: more steps than 32 bits hold.
    with pytest.raises(tessvane.UnstorableError, match="whatever the offset") as caught:
        tessvane.transform([0, 100000], [0, 0], [0, 0], from_crs="EPSG:32617", to_crs="EPSG:4326",
                           output_scale=(1e-12, 1e-12, 0.01), **UTM)
    assert (caught.value.index, caught.value.axis) == (0, 0)


def test_lengths_must_agree():
    with pytest.raises(ValueError):
        tessvane.transform([1, 2], [2], [3], translate=(1, 1, 1), scale=(1, 1, 1), offset=(0, 0, 0))
    with pytest.raises(TypeError):
        tessvane.transform([1.5], [2], [3], translate=(1, 1, 1), scale=(1, 1, 1), offset=(0, 0, 0))
