"""Where the tests find the command they compare the module with.

TESSVANE_MOVE and TESSVANE_MKLAS name the programs; otherwise they are looked
for in TESSVANE_BUILD_DIR (default: build/ in the checkout). Tests that need
them skip when they are not built. Real sample files come from
LAS_SAMPLE_DIR (and its neighbours las14/ and laz/), as for the C++ tests.
"""

from __future__ import annotations

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _program(variable: str, name: str) -> pathlib.Path | None:
    if os.environ.get(variable):
        path = pathlib.Path(os.environ[variable])
    else:
        path = pathlib.Path(os.environ.get("TESSVANE_BUILD_DIR", ROOT / "build")) / name
    return path if path.is_file() and os.access(path, os.X_OK) else None


@pytest.fixture(scope="session")
def command() -> pathlib.Path:
    path = _program("TESSVANE_MOVE", "tessvane-move")
    if path is None:
        pytest.skip("tessvane-move is not built (set TESSVANE_MOVE or TESSVANE_BUILD_DIR)")
    return path


@pytest.fixture(scope="session")
def mklas():
    path = _program("TESSVANE_MKLAS", "mklas")
    if path is None:
        pytest.skip("mklas is not built (set TESSVANE_MKLAS or TESSVANE_BUILD_DIR)")

    def make(target: pathlib.Path, *args: object) -> pathlib.Path:
        subprocess.run([str(path), str(target), *map(str, args)], check=True, capture_output=True)
        return target

    return make


def sample_files() -> list[pathlib.Path]:
    """A few real files of every kind, when the sample folders are there."""
    base = os.environ.get("LAS_SAMPLE_DIR")
    if not base:
        return []
    las = pathlib.Path(base)
    found = []
    for folder, names in (
        (las, ["1.2-with-color.las", "v1.0_1.las"]),
        (las.parent / "las14", ["autzen_v1.3_f5.las", "autzen_v1.4_f10.las"]),
        (las.parent / "laz", None),
    ):
        if not folder.is_dir():
            continue
        files = sorted(folder.glob("*.laz"))[:2] if names is None else [folder / n for n in names]
        found += [f for f in files if f.is_file()]
    return found
