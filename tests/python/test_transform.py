"""tessvane.transform gives the stored values the command writes."""

from __future__ import annotations

import pathlib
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


@pytest.mark.parametrize(
    "keywords, error",
    [
        (dict(rotate=1, scale=(1, 1, 1), offset=(0, 0, 0)), tessvane.UsageError),
        (dict(translate=(1, 1, 1), scale=(0, 1, 1), offset=(0, 0, 0)), tessvane.RefusedError),
        (dict(translate=(1, 1), scale=(1, 1, 1), offset=(0, 0, 0)), tessvane.UsageError),
    ],
    ids=["no_centre", "zero_scale", "short_translate"],
)
def test_refusals(keywords, error):
    with pytest.raises(error):
        tessvane.transform([1], [2], [3], **keywords)


def test_lengths_must_agree():
    with pytest.raises(ValueError):
        tessvane.transform([1, 2], [2], [3], translate=(1, 1, 1), scale=(1, 1, 1), offset=(0, 0, 0))
    with pytest.raises(TypeError):
        tessvane.transform([1.5], [2], [3], translate=(1, 1, 1), scale=(1, 1, 1), offset=(0, 0, 0))
