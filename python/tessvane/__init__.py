"""Move airborne LiDAR point clouds (LAS and LAZ) from Python.

The engine of the command ``tessvane-move`` runs inside the interpreter:

- :func:`move` moves files exactly as the command does (the same bytes) and
  returns the command's JSON report as a dict;
- :func:`transform` moves NumPy arrays of stored values (X, Y, Z as int32,
  the way laspy holds them) with the engine's exact rounding;
- :func:`move_lasdata` moves a ``laspy.LasData`` exactly as the command would
  move it as a file.

Every refusal or failure raises a subclass of :class:`Error`.
"""

from __future__ import annotations

import json
import logging
import math
import numbers
import os
import tempfile
from collections.abc import Callable, Iterable, Sequence
from typing import Any

import numpy as np

from . import _tessvane

__all__ = [
    "Error",
    "UsageError",
    "RefusedError",
    "FailedError",
    "UnstorableError",
    "move",
    "transform",
    "move_lasdata",
    "command_line",
]

__version__: str = _tessvane.version

_log = logging.getLogger("tessvane")

_AXES = "XYZ"


class Error(Exception):
    """A run that did not move everything it was given.

    ``reason`` says what is wrong, ``file`` names the input concerned (None
    when no file is), ``report`` is the run's report when files were moved
    (a dict, as :func:`move` returns it), otherwise None.
    """

    def __init__(self, reason: str, file: str | None = None, report: dict[str, Any] | None = None) -> None:
        self.reason = reason
        self.file = file
        self.report = report
        super().__init__(f"{file}: {reason}" if file is not None else reason)


class UsageError(Error, ValueError):
    """The arguments are not usable: nothing was read or written."""


class RefusedError(Error):
    """An input was refused: damaged, inconsistent, or not movable as asked."""


class FailedError(Error):
    """The system failed while moving an input: a read or write that failed."""


class UnstorableError(Error, OverflowError):
    """A moved coordinate has no 32-bit stored value against the offsets.

    ``index`` is the first such point (from 0), ``axis`` its axis (0 X, 1 Y, 2 Z).
    """

    def __init__(self, reason: str, index: int, axis: int) -> None:
        super().__init__(reason)
        self.index = index
        self.axis = axis


# What the command line says for each keyword; the rest of the keywords are
# passed as --name-with-dashes[=value], so that an option of the command
# works here as soon as the command knows it.
def _number(value: Any) -> str:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise UsageError(f"{value!r} is not a number")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    number = float(value)
    if not math.isfinite(number):
        raise UsageError(f"{value!r} is not a finite number")
    return repr(number)  # the shortest text that reads back as the same double


def _numbers(values: Any, counts: Sequence[int], name: str) -> str:
    try:
        items = list(values)
    except TypeError:
        raise UsageError(f"{name} needs {' or '.join(map(str, counts))} numbers, not {values!r}") from None
    if len(items) not in counts:
        raise UsageError(f"{name} needs {' or '.join(map(str, counts))} numbers, not {len(items)}")
    return ",".join(_number(v) for v in items)


def _flat(values: Any) -> list[Any]:
    """The numbers of rows (or of a flat list, or of an array), in order."""
    if isinstance(values, np.ndarray):
        return values.ravel().tolist()
    flat: list[Any] = []
    for value in values:
        if isinstance(value, Iterable) and not isinstance(value, (str, bytes)):
            flat.extend(_flat(value))
        else:
            flat.append(value)
    return flat


def _option_value(name: str, value: Any) -> str:
    if isinstance(value, (str, os.PathLike)):
        return os.fsdecode(value)
    if isinstance(value, numbers.Real):
        return _number(value)
    if isinstance(value, Iterable):
        return ",".join(_option_value(name, v) for v in value)
    raise UsageError(f"{name}: cannot pass {value!r}")


def command_line(
    inputs: str | os.PathLike[str] | Iterable[str | os.PathLike[str]],
    output: str | os.PathLike[str],
    *,
    rotate: float | None = None,
    centre: Sequence[float] | None = None,
    translate: Sequence[float] | None = None,
    matrix: Sequence[float] | str | None = None,
    helmert: Sequence[float] | None = None,
    helmert_convention: str | None = None,
    to_crs: str | None = None,
    to: str | None = None,
    jobs: int | None = None,
    resume: bool = False,
    keep_offsets: bool = False,
    **options: Any,
) -> list[str]:
    """The arguments of ``tessvane-move`` (without its name) that :func:`move` runs."""
    args: list[str] = [f"--output={os.fsdecode(output)}"]
    if rotate is not None:
        args.append(f"--rotate={_number(rotate)}")
    if centre is not None:
        args.append(f"--centre={_numbers(centre, (2,), 'centre')}")
    if translate is not None:
        args.append(f"--translate={_numbers(translate, (3,), 'translate')}")
    if matrix is not None:
        if isinstance(matrix, str):
            if not matrix.startswith("@"):
                raise UsageError("matrix needs 16 or 12 numbers, or '@' and the name of a file holding them")
            args.append(f"--matrix={matrix}")
        else:
            # Nested rows (4x4 or 3x4) or flat; numbers written as given (1 stays "1").
            args.append(f"--matrix={_numbers(_flat(matrix), (16, 12), 'matrix')}")
    if helmert is not None:
        args.append(f"--helmert={_numbers(helmert, (7,), 'helmert')}")
    if helmert_convention is not None:
        args.append(f"--helmert-convention={helmert_convention}")
    if to_crs is not None:
        args.append(f"--to-crs={to_crs}")
    if to is not None:
        args.append(f"--to={to}")
    if jobs is not None:
        args.append(f"--jobs={_number(jobs)}")
    if resume:
        args.append("--resume")
    if keep_offsets:
        args.append("--keep-offsets")
    for key, value in options.items():
        name = "--" + key.replace("_", "-")
        if value is None or value is False:
            continue
        args.append(name if value is True else f"{name}={_option_value(key, value)}")
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    # After "--" every argument is an input, even one that begins with "-".
    args.append("--")
    args.extend(os.fsdecode(i) for i in inputs)
    return args


def move(
    inputs: str | os.PathLike[str] | Iterable[str | os.PathLike[str]],
    output: str | os.PathLike[str],
    *,
    rotate: float | None = None,
    centre: Sequence[float] | None = None,
    translate: Sequence[float] | None = None,
    matrix: Sequence[float] | str | None = None,
    helmert: Sequence[float] | None = None,
    helmert_convention: str | None = None,
    to_crs: str | None = None,
    to: str | None = None,
    jobs: int | None = None,
    resume: bool = False,
    keep_offsets: bool = False,
    progress: Callable[[int, int, int], object] | None = None,
    **options: Any,
) -> dict[str, Any]:
    """Move LAS/LAZ files as ``tessvane-move`` does, in this process.

    ``inputs`` is one file or several; ``output`` a file (one input) or an
    existing folder. The motion: ``rotate`` degrees clockwise seen from above
    about the vertical axis through ``centre`` (X, Y), then ``translate``
    (DX, DY, DZ); ``matrix``, ``helmert`` with ``helmert_convention`` and
    ``to_crs`` are passed to the command's options of those names. ``to`` is
    'las', 'laz' or 'copc'. Any further keyword ``name=value`` becomes the option
    ``--name=value`` (``True`` a bare ``--name``), e.g. ``report='run.json'``,
    ``chunk_size=100000``, ``files_from='list.txt'``, ``slice='0/4'``.

    ``progress``, when given, is called as ``progress(files_done, files,
    points_done)`` a few times a second from this thread and once at the end.
    The interpreter lock is released while the files move.

    Returns the report (the JSON ``--report`` writes) as a dict. Raises
    :class:`UsageError` for unusable arguments (nothing read or written), and
    after the whole batch :class:`RefusedError` or :class:`FailedError` for
    the first input in list order that was not moved, with the report attached.
    """
    args = command_line(
        inputs,
        output,
        rotate=rotate,
        centre=centre,
        translate=translate,
        matrix=matrix,
        helmert=helmert,
        helmert_convention=helmert_convention,
        to_crs=to_crs,
        to=to,
        jobs=jobs,
        resume=resume,
        keep_offsets=keep_offsets,
        **options,
    )
    status, usage_error, report_text, problem, messages = _tessvane.run_move(args, progress)
    if status == 2:
        raise UsageError(usage_error)
    for line in messages:
        _log.info("%s", line)
    report: dict[str, Any] = json.loads(report_text)
    if problem is not None:
        kind, file, reason = problem
        totals = report.get("totals", {})
        not_moved = totals.get("refused", 0) + totals.get("failed", 0)
        cls = RefusedError if kind == "refused" else FailedError
        error = cls(reason, file, report)
        if not_moved > 1:
            error.add_note(f"{not_moved} of {totals.get('inputs', not_moved)} inputs were not moved")
        raise error
    if status != 0:
        raise FailedError(messages[-1] if messages else "the run did not complete", None, report)
    return report


def _triple(values: Any, name: str) -> tuple[float, float, float]:
    items = [float(v) for v in values]
    if len(items) != 3:
        raise UsageError(f"{name} needs three numbers, not {len(items)}")
    return items[0], items[1], items[2]


def _stored(values: Any, name: str) -> np.ndarray:
    array = np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional")
    if array.size == 0:
        return np.empty(0, dtype=np.int32)
    if array.dtype == np.int32:
        # A field of a record array (a stride of the record length) is
        # gathered into contiguous values; a plain array is used in place.
        if array.strides[0] % array.itemsize != 0 or not array.flags.aligned:
            return np.ascontiguousarray(array)
        return array
    if not np.issubdtype(array.dtype, np.integer):
        raise TypeError(f"{name} must hold integers (stored values), not {array.dtype}")
    info = np.iinfo(np.int32)
    if array.size and (array.min() < info.min or array.max() > info.max):
        raise ValueError(f"{name} holds values that are not 32-bit stored values")
    return array.astype(np.int32)


def transform(
    x: Any,
    y: Any,
    z: Any,
    *,
    rotate: float | None = None,
    centre: Sequence[float] | None = None,
    translate: Sequence[float] | None = None,
    scale: Sequence[float],
    offset: Sequence[float],
    threads: int | None = None,
) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Move stored values as the command moves a file's records.

    ``x``, ``y``, ``z`` are integer arrays of stored values (laspy's
    ``las.X``, ``las.Y``, ``las.Z``), read against ``scale`` and ``offset``
    (three numbers each, laspy's ``header.scales`` and ``header.offsets``).
    The motion is the command's: ``rotate`` degrees clockwise seen from above
    about ``centre`` (X, Y), then ``translate`` (DX, DY, DZ).

    Returns new int32 arrays of the moved stored values, written against the
    same scale factors and the same offsets: unlike :func:`move`, no new
    offsets are chosen. When a moved coordinate has no 32-bit stored value
    against them, raises :class:`UnstorableError` naming the first point.
    The interpreter lock is released while the points move; ``threads``
    (default: every processor) share the work.
    """
    angle = 0.0 if rotate is None else float(rotate)
    if angle != 0.0 and centre is None:
        raise UsageError("a rotation needs its centre: give centre=(X, Y)")
    if centre is not None and len(centre) != 2:
        raise UsageError("centre needs two numbers X, Y")
    cx, cy = (0.0, 0.0) if centre is None else (float(centre[0]), float(centre[1]))
    tx, ty, tz = (0.0, 0.0, 0.0) if translate is None else _triple(translate, "translate")
    arrays = [_stored(v, n) for v, n in ((x, "x"), (y, "y"), (z, "z"))]
    if threads is None:
        threads = os.cpu_count() or 1
    result = _tessvane.transform(
        *arrays, (tx, ty, tz, angle, cx, cy), _triple(scale, "scale"), _triple(offset, "offset"), max(1, int(threads))
    )
    if result[0] == "refused":
        raise RefusedError(result[1])
    if result[0] == "unstorable":
        index, axis = result[1], result[2]
        raise UnstorableError(
            f"point {index}: its moved {_AXES[axis]} coordinate has no 32-bit stored value against offset "
            f"{_triple(offset, 'offset')[axis]!r}",
            index,
            axis,
        )
    return result[1], result[2], result[3]


def move_lasdata(las: Any, **motion: Any) -> Any:
    """A new ``laspy.LasData``: ``las`` moved exactly as the command moves it as a file.

    The keywords are :func:`move`'s (``rotate``, ``centre``, ``translate``,
    ``keep_offsets``, ...). New offsets, the header box and turned wave
    packet vectors come out as in the command's output: the data is written
    to a temporary LAS file, moved by the engine, and read back. Needs laspy
    (``pip install tessvane[laspy]``).
    """
    import laspy

    for key in ("inputs", "output", "to", "resume"):
        if key in motion:
            raise UsageError(f"move_lasdata chooses {key} itself")
    with tempfile.TemporaryDirectory(prefix="tessvane-") as folder:
        source = os.path.join(folder, "input.las")
        moved = os.path.join(folder, "moved.las")
        las.write(source)
        try:
            move(source, moved, **motion)
        except Error as error:
            # The temporary file means nothing to the caller: the data is named instead.
            raise type(error)(error.reason, "the LasData", error.report) from None
        return laspy.read(moved)
