"""laspy and the module: a LasData moved like a file, and laspy's arrays
moved with transform."""

from __future__ import annotations

import subprocess

import numpy as np
import pytest

import tessvane

laspy = pytest.importorskip("laspy")

TURN = dict(rotate=30, centre=(500500, 4000500), translate=(10, 20, 1))
TURN_FLAGS = ["--rotate=30", "--centre=500500,4000500", "--translate=10,20,1"]


@pytest.mark.parametrize(
    "made",
    [[3000, 3, 2], [2000, 6, 4, 0, 3, "--extra-bytes=4"], [1000, 5, 3, 0, 2, "--waveform-data=1024"]],
    ids=["f3", "f6_extra", "f5_wave"],
)
@pytest.mark.parametrize("motion", [(TURN, TURN_FLAGS), (dict(translate=(3e7, 0, 0)), ["--translate=3e7,0,0"])],
                         ids=["turn", "new_offsets"])
def test_move_lasdata_equals_the_command(command, mklas, tmp_path, made, motion):
    source = mklas(tmp_path / "in.las", *made)
    keywords, flags = motion
    subprocess.run([str(command), *flags, "-o", str(tmp_path / "out.las"), str(source)], check=True)
    expected = laspy.read(tmp_path / "out.las")
    got = tessvane.move_lasdata(laspy.read(source), **keywords)
    assert got.points.array.tobytes() == expected.points.array.tobytes()
    np.testing.assert_array_equal(got.header.offsets, expected.header.offsets)
    np.testing.assert_array_equal(got.header.mins, expected.header.mins)
    np.testing.assert_array_equal(got.header.maxs, expected.header.maxs)
    assert got.header.point_format.id == expected.header.point_format.id


def test_transform_on_laspy_arrays(command, mklas, tmp_path):
    source = mklas(tmp_path / "in.las", 5000, 7, 4)
    subprocess.run([str(command), *TURN_FLAGS, "--keep-offsets", "-o", str(tmp_path / "out.las"), str(source)],
                   check=True)
    las = laspy.read(source)
    expected = laspy.read(tmp_path / "out.las")
    x, y, z = tessvane.transform(las.X, las.Y, las.Z, scale=las.header.scales, offset=las.header.offsets, **TURN)
    np.testing.assert_array_equal(x, expected.X)
    np.testing.assert_array_equal(y, expected.Y)
    np.testing.assert_array_equal(z, expected.Z)
    las.X, las.Y, las.Z = x, y, z  # laspy takes them back as they are
    np.testing.assert_array_equal(las.x, expected.x)


def test_move_lasdata_round_trip_leaves_the_data_alone(mklas, tmp_path):
    las = laspy.read(mklas(tmp_path / "in.las", 2000, 8, 4))
    kept = las.points.array.tobytes()
    there = tessvane.move_lasdata(las, **TURN)
    back = tessvane.move_lasdata(there, rotate=-30, centre=(500510, 4000520), translate=(-10, -20, -1))
    assert las.points.array.tobytes() == kept
    assert np.abs(back.X.astype(np.int64) - las.X).max() <= 2
    assert np.abs(back.Y.astype(np.int64) - las.Y).max() <= 2
    np.testing.assert_array_equal(back.Z, las.Z)
    np.testing.assert_array_equal(back.intensity, las.intensity)


def test_move_lasdata_names_the_data_not_a_temporary_file(mklas, tmp_path):
    las = laspy.read(mklas(tmp_path / "in.las", 10))
    with pytest.raises(tessvane.RefusedError) as caught:
        tessvane.move_lasdata(las, translate=(3e7, 0, 0), keep_offsets=True)
    assert caught.value.file == "the LasData"
