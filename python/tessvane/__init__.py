"""Move airborne LiDAR point clouds (LAS and LAZ) from Python.

The engine of the command ``tessvane-move`` runs inside the interpreter:

- :func:`move` moves files exactly as the command does (the same bytes) and
  returns the command's JSON report as a dict;
- :func:`transform` moves NumPy arrays of stored values (X, Y, Z as int32,
  the way laspy holds them) by the same motions and changes of CRS, with the
  engine's exact rounding;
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
    "Transformed",
    "STEP_NAMES",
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


# What the command line says for each keyword (command_line: the command
# equivalent to a call); the rest of the keywords are written as
# --name-with-dashes[=value].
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


def _rotate_3d_text(value: Any) -> str:
    """'z:10,x:0.01' as written, or from pairs such as [('z', 10), ('x', 0.01)]."""
    if isinstance(value, str):
        return value
    try:
        return ",".join(f"{axis}:{_number(degrees)}" for axis, degrees in value)
    except (TypeError, ValueError):
        raise UsageError(f"rotate_3d needs 'AXIS:DEGREES,...' or (axis, degrees) pairs, not {value!r}") from None


def _crs_text(value: Any, name: str) -> str:
    if not isinstance(value, str):
        raise UsageError(f"{name} needs a CRS as text (EPSG:n, WKT, PROJJSON or @FILE), not {value!r}")
    return value


def _step_option(name: str, value: Any) -> list[str]:
    """The command's option(s) for one motion step or change of CRS."""
    if name == "rotate":
        return [f"--rotate={_number(value)}"]
    if name == "centre":
        return [f"--centre={_numbers(value, (2,), 'centre')}"]
    if name == "translate":
        return [f"--translate={_numbers(value, (3,), 'translate')}"]
    if name == "matrix":
        if isinstance(value, str):
            if not value.startswith("@"):
                raise UsageError("matrix needs 16 or 12 numbers, or '@' and the name of a file holding them")
            return [f"--matrix={value}"]
        # Nested rows (4x4 or 3x4) or flat; numbers written as given (1 stays "1").
        return [f"--matrix={_numbers(_flat(value), (16, 12), 'matrix')}"]
    if name == "helmert":
        return [f"--helmert={_numbers(value, (7,), 'helmert')}"]
    if name == "rotate_3d":
        return [f"--rotate-3d={_rotate_3d_text(value)}"]
    if name in ("scale_by", "scale"):
        return [f"--scale={_as_written(value, _number)}"]
    if name == "fit":
        return [f"--fit={os.fsdecode(value)}"]
    if name == "to_crs":
        # Several CRSs in a row: one change of CRS after another.
        values = [value] if isinstance(value, str) else list(value)
        return [f"--to-crs={_crs_text(v, 'to_crs')}" for v in values]
    raise UsageError(f"steps: {name!r} is no step (give {', '.join(STEP_NAMES)})")


#: The names a step of ``steps=`` may have (``scale`` is accepted for ``scale_by``).
STEP_NAMES = ("rotate", "centre", "translate", "matrix", "helmert", "rotate_3d", "scale_by", "fit", "to_crs")


def _motion_options(
    *,
    rotate: Any = None,
    centre: Any = None,
    translate: Any = None,
    matrix: Any = None,
    helmert: Any = None,
    helmert_convention: str | None = None,
    rotate_3d: Any = None,
    scale_by: Any = None,
    pivot: Any = None,
    fit: Any = None,
    fit_model: str | None = None,
    max_residual: Any = None,
    invert: bool = False,
    to_crs: Any = None,
    from_crs: str | None = None,
    epoch: Any = None,
    heights: str | None = None,
    from_vertical_crs: str | None = None,
    operation: Any = None,
    allow_ballpark: bool = False,
    scale_factors: Any = None,
    steps: Iterable[tuple[str, Any]] | None = None,
) -> list[str]:
    """The command's options for the motion and CRS keywords, steps in their fixed order.

    The step keywords run in the order of :data:`STEP_NAMES` (rotate, centre
    and translate make one step), the changes of CRS last; ``steps`` gives
    them in any order instead, and then no step keyword may be given.
    """
    keywords = dict(rotate=rotate, centre=centre, translate=translate, matrix=matrix, helmert=helmert,
                    rotate_3d=rotate_3d, scale_by=scale_by, fit=fit, to_crs=to_crs)
    given = [(name, value) for name, value in keywords.items() if value is not None]
    if steps is not None:
        if given:
            raise UsageError(f"give the steps in steps= or as keywords, not both ({', '.join(n for n, _ in given)})")
        try:
            given = [(str(name), value) for name, value in steps]
        except (TypeError, ValueError):
            raise UsageError("steps needs (name, value) pairs, such as ('matrix', M) or ('to_crs', 'EPSG:4978')") from None
    args: list[str] = []
    changes: list[Any] = []  # to_crs as a keyword: after the companions of the motion
    for name, value in given:
        if name == "to_crs" and steps is None:
            changes.append(value)
        else:
            args += _step_option(name, value)
    # What the motion's steps need, then the changes of CRS (the last steps) and what they need.
    companions: list[tuple[str, Any]] = [
        ("helmert-convention", helmert_convention),
        ("pivot", _as_written(pivot, lambda v: _numbers(v, (3,), "pivot"))),
        ("fit-model", fit_model),
        ("max-residual", _as_written(max_residual, _number)),
        ("invert", invert),
    ]
    companions += [("", value) for value in changes]
    companions += [
        ("from-crs", from_crs),
        ("epoch", _as_written(epoch, _number)),
        ("heights", heights),
        ("from-vertical-crs", from_vertical_crs),
        ("operation", None if operation is None else _option_value("operation", operation)),
        ("allow-ballpark", allow_ballpark),
        ("scale-factors", None if scale_factors is None else _option_value("scale_factors", scale_factors)),
    ]
    for name, value in companions:
        if not name:
            args += _step_option("to_crs", value)
        elif value is not None and value is not False:
            args.append(f"--{name}" if value is True else f"--{name}={value}")
    return args


def _as_written(value: Any, convert: Callable[[Any], str]) -> str | None:
    """Text as written (the command checks it), numbers converted, None left out."""
    if value is None or isinstance(value, str):
        return value
    return convert(value)


def _changes_crs(to_crs: Any, steps: Iterable[tuple[str, Any]] | None) -> bool:
    return to_crs is not None or any(name == "to_crs" for name, _ in steps or ())


# The same keywords as typed values for the engine's Options (move/options_builder.h):
# numbers as floats, lists of numbers as lists of floats, CRSs, paths and
# choices as text. The engine checks each value and the options against each
# other, as it does for the command line.
def _give(error: str | None) -> None:
    """Raises the usage error an Options method returned, if any."""
    if error is not None:
        raise UsageError(error)


def _float(value: Any, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise UsageError(f"{name}: {value!r} is not a number")
    try:
        return float(value)
    except OverflowError:
        raise UsageError(f"{name}: {value!r} is beyond every double") from None


def _floats(values: Any, name: str) -> list[float]:
    if isinstance(values, np.ndarray):
        values = values.ravel().tolist()
    if isinstance(values, (str, bytes)):
        raise UsageError(f"{name} needs numbers, not {values!r}")
    try:
        items = list(values)
    except TypeError:
        raise UsageError(f"{name} needs numbers, not {values!r}") from None
    return [_float(v, name) for v in items]


def _whole(value: Any, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise UsageError(f"{name} needs a whole number, not {value!r}")
    number = int(value)
    if not -(2**63) <= number < 2**63:
        raise UsageError(f"{name}: {value!r} is too large")
    return number


def _text(value: Any, name: str) -> str:
    if isinstance(value, os.PathLike):
        return os.fsdecode(value)
    if not isinstance(value, str):
        raise UsageError(f"{name} needs text, not {value!r}")
    return value


def _give_step(request: Any, name: str, value: Any) -> None:
    """One motion step or change of CRS given to the engine's Options."""
    if name == "rotate":
        _give(request.rotate(_float(value, name)))
    elif name == "centre":
        _give(request.centre(_floats(value, name)))
    elif name == "translate":
        _give(request.translate(_floats(value, name)))
    elif name == "matrix":
        if isinstance(value, str):
            if not value.startswith("@"):
                raise UsageError("matrix needs 16 or 12 numbers, or '@' and the name of a file holding them")
            _give(request.matrix_file(value[1:]))
        else:
            # Nested rows (4x4 or 3x4) or flat.
            _give(request.matrix(_floats(_flat(value), name)))
    elif name == "helmert":
        _give(request.helmert(_floats(value, name)))
    elif name == "rotate_3d":
        if isinstance(value, str):  # 'z:10,x:0.01', read as the command reads it
            _give(request.option("rotate-3d", value))
            return
        try:
            turns = [(str(axis), _float(degrees, name)) for axis, degrees in value]
        except (TypeError, ValueError):
            raise UsageError(f"rotate_3d needs 'AXIS:DEGREES,...' or (axis, degrees) pairs, not {value!r}") from None
        _give(request.rotate_3d(turns))
    elif name in ("scale_by", "scale"):
        _give(request.option("scale", value) if isinstance(value, str) else request.scale(_float(value, name)))
    elif name == "fit":
        _give(request.fit(os.fsdecode(value)))
    elif name == "to_crs":
        # Several CRSs in a row: one change of CRS after another.
        for crs in [value] if isinstance(value, str) else list(value):
            _give(request.to_crs(_crs_text(crs, "to_crs")))
    else:
        raise UsageError(f"steps: {name!r} is no step (give {', '.join(STEP_NAMES)})")


def _give_motion(
    request: Any,
    *,
    rotate: Any = None,
    centre: Any = None,
    translate: Any = None,
    matrix: Any = None,
    helmert: Any = None,
    helmert_convention: str | None = None,
    rotate_3d: Any = None,
    scale_by: Any = None,
    pivot: Any = None,
    fit: Any = None,
    fit_model: str | None = None,
    max_residual: Any = None,
    invert: bool = False,
    to_crs: Any = None,
    from_crs: str | None = None,
    epoch: Any = None,
    heights: str | None = None,
    from_vertical_crs: str | None = None,
    operation: Any = None,
    allow_ballpark: bool = False,
    scale_factors: Any = None,
    steps: Iterable[tuple[str, Any]] | None = None,
) -> None:
    """The motion and CRS keywords given to the engine's Options, in the order of :func:`_motion_options`."""
    keywords = dict(rotate=rotate, centre=centre, translate=translate, matrix=matrix, helmert=helmert,
                    rotate_3d=rotate_3d, scale_by=scale_by, fit=fit, to_crs=to_crs)
    given = [(name, value) for name, value in keywords.items() if value is not None]
    if steps is not None:
        if given:
            raise UsageError(f"give the steps in steps= or as keywords, not both ({', '.join(n for n, _ in given)})")
        try:
            given = [(str(name), value) for name, value in steps]
        except (TypeError, ValueError):
            raise UsageError("steps needs (name, value) pairs, such as ('matrix', M) or ('to_crs', 'EPSG:4978')") from None
    changes: list[Any] = []  # to_crs as a keyword: the last steps
    for name, value in given:
        if name == "to_crs" and steps is None:
            changes.append(value)
        else:
            _give_step(request, name, value)
    if helmert_convention is not None:
        _give(request.helmert_convention(_text(helmert_convention, "helmert_convention")))
    if pivot is not None:
        _give(request.option("pivot", pivot) if isinstance(pivot, str) else request.pivot(_floats(pivot, "pivot")))
    if fit_model is not None:
        _give(request.fit_model(_text(fit_model, "fit_model")))
    if max_residual is not None:
        _give(request.option("max-residual", max_residual) if isinstance(max_residual, str)
              else request.max_residual(_float(max_residual, "max_residual")))
    if invert:
        request.invert()
    for value in changes:
        _give_step(request, "to_crs", value)
    if from_crs is not None:
        _give(request.from_crs(_crs_text(from_crs, "from_crs")))
    if epoch is not None:
        _give(request.option("epoch", epoch) if isinstance(epoch, str) else request.epoch(_float(epoch, "epoch")))
    if heights is not None:
        _give(request.heights(_text(heights, "heights")))
    if from_vertical_crs is not None:
        _give(request.from_vertical_crs(_text(from_vertical_crs, "from_vertical_crs")))
    if operation is not None:
        # An index from the listing, a transformation's code or a PROJ pipeline.
        choice = str(_whole(operation, "operation")) if isinstance(operation, numbers.Integral) else operation
        _give(request.operation(_text(choice, "operation")))
    if allow_ballpark:
        request.allow_ballpark()
    if scale_factors is not None:
        if isinstance(scale_factors, str):  # 'keep', or 'SX,SY,SZ' read as the command reads it
            _give(request.option("scale-factors", scale_factors))
        else:
            _give(request.scale_factors(_floats(scale_factors, "scale_factors")))


# The further keywords of move() that name the command's options about the batch.
_PATH_KEYWORDS = ("report", "files_from", "set_crs")
_FLAG_KEYWORDS = ("drop_untransformable", "drop_waveform", "verify", "quiet", "verbose")


def _give_batch_option(request: Any, key: str, value: Any) -> None:
    """A further keyword of move() given to the engine's Options; an unknown one is a UsageError."""
    name = key.replace("_", "-")
    if name not in _tessvane.option_names():
        raise UsageError(f"{key!r} is no keyword of move() (tessvane-move has no option --{name})")
    if value is None or value is False:
        return
    if key in _PATH_KEYWORDS:
        _give(getattr(request, key)(_text(value, key)))
    elif key == "chunk_size":
        _give(request.chunk_size(_whole(value, key)))
    elif key == "slice":
        if isinstance(value, str):  # 'K/N'
            _give(request.option("slice", value))
            return
        try:
            k, n = value
        except (TypeError, ValueError):
            raise UsageError(f"slice needs 'K/N' or (K, N), not {value!r}") from None
        _give(request.slice(_whole(k, key), _whole(n, key)))
    elif key in _FLAG_KEYWORDS or not _tessvane.option_takes_value(name):
        if value is not True:
            raise UsageError(f"{key} is True or False, not {value!r}")
        _give(request.option(name, ""))
    else:
        _give(request.option(name, _text(value, key)))


def _move_options(
    inputs: Any,
    output: Any,
    *,
    to: str | None,
    jobs: int | None,
    resume: bool,
    keep_offsets: bool,
    options: dict[str, Any],
    **motion: Any,
) -> Any:
    """move()'s keywords as the engine's Options."""
    if "scale" in options:
        if motion.get("scale_by") is not None:
            raise UsageError("give scale or scale_by, not both")
        motion["scale_by"] = options.pop("scale")
    request = _tessvane.Options()
    _give(request.output(os.fsdecode(output)))
    _give_motion(request, **motion)
    if to is not None:
        _give(request.to(_text(to, "to")))
    if jobs is not None:
        _give(request.jobs(_whole(jobs, "jobs")))
    if resume:
        request.resume()
    if keep_offsets:
        request.keep_offsets()
    for key, value in options.items():
        _give_batch_option(request, key, value)
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    for i in inputs:
        request.input(os.fsdecode(i))
    return request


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
    rotate_3d: str | Sequence[tuple[str, float]] | None = None,
    scale_by: float | None = None,
    pivot: Sequence[float] | None = None,
    fit: str | os.PathLike[str] | None = None,
    fit_model: str | None = None,
    max_residual: float | None = None,
    invert: bool = False,
    to_crs: str | Sequence[str] | None = None,
    from_crs: str | None = None,
    epoch: float | None = None,
    heights: str | None = None,
    from_vertical_crs: str | None = None,
    operation: int | str | None = None,
    allow_ballpark: bool = False,
    scale_factors: str | Sequence[float] | None = None,
    steps: Iterable[tuple[str, Any]] | None = None,
    to: str | None = None,
    jobs: int | None = None,
    resume: bool = False,
    keep_offsets: bool = False,
    **options: Any,
) -> list[str]:
    """The arguments of ``tessvane-move`` (without its name) that do what :func:`move` does.

    :func:`move` gives the engine its options as typed values, not as this
    command line; this is the equivalent command, to print or to run.
    """
    if "scale" in options:
        # move()'s scale= is the step --scale, as on the command line; transform() calls it scale_by.
        if scale_by is not None:
            raise UsageError("give scale or scale_by, not both")
        scale_by = options.pop("scale")
    args: list[str] = [f"--output={os.fsdecode(output)}"]
    args += _motion_options(
        rotate=rotate, centre=centre, translate=translate, matrix=matrix, helmert=helmert,
        helmert_convention=helmert_convention, rotate_3d=rotate_3d, scale_by=scale_by, pivot=pivot, fit=fit,
        fit_model=fit_model, max_residual=max_residual, invert=invert, to_crs=to_crs, from_crs=from_crs, epoch=epoch,
        heights=heights, from_vertical_crs=from_vertical_crs, operation=operation, allow_ballpark=allow_ballpark,
        scale_factors=scale_factors, steps=steps,
    )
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
    rotate_3d: str | Sequence[tuple[str, float]] | None = None,
    scale_by: float | None = None,
    pivot: Sequence[float] | None = None,
    fit: str | os.PathLike[str] | None = None,
    fit_model: str | None = None,
    max_residual: float | None = None,
    invert: bool = False,
    to_crs: str | Sequence[str] | None = None,
    from_crs: str | None = None,
    epoch: float | None = None,
    heights: str | None = None,
    from_vertical_crs: str | None = None,
    operation: int | str | None = None,
    allow_ballpark: bool = False,
    scale_factors: str | Sequence[float] | None = None,
    steps: Iterable[tuple[str, Any]] | None = None,
    to: str | None = None,
    jobs: int | None = None,
    resume: bool = False,
    keep_offsets: bool = False,
    progress: Callable[[int, int, int], object] | None = None,
    **options: Any,
) -> dict[str, Any]:
    """Move LAS/LAZ files as ``tessvane-move`` does, in this process.

    ``inputs`` is one file or several; ``output`` a file (one input) or an
    existing folder. Both may name objects in storage as the command's do:
    ``s3://BUCKET/KEY``, ``s3://BUCKET/PREFIX/`` (every .las and .laz object
    under it, or a folder of outputs), and ``https://`` or ``http://`` URLs
    as inputs; ``s3_endpoint``, ``profile`` and ``no_sign_request=True`` are
    the command's options of those names, and credentials come from the
    environment and AWS's shared files.

    The motion and the changes of CRS are the command's options of the same
    names (``rotate_3d`` is ``--rotate-3d``, and so on); numbers may be given
    as numbers or sequences of numbers:

    - steps, applied in this order: ``rotate`` degrees clockwise seen from
      above about the vertical axis through ``centre`` (X, Y), then
      ``translate`` (DX, DY, DZ) -- one step --; ``matrix`` (4x4 or 3x4 rows,
      16 or 12 numbers, or '@FILE'); ``helmert`` (7 numbers); ``rotate_3d``
      ('z:10,x:0.01' or pairs such as ``[('z', 10), ('x', 0.01)]``);
      ``scale_by`` (the command's ``--scale``; ``scale=`` is accepted too);
      ``fit`` (a control point file); and last ``to_crs`` (a CRS, or a list
      of CRSs reprojected into one after the other);
    - ``steps``: the same steps as ``(name, value)`` pairs in the order they
      are to run, e.g. ``[('matrix', M), ('to_crs', 'EPSG:4978'), ('helmert',
      H), ('to_crs', 'EPSG:4979')]`` (names from :data:`STEP_NAMES`); then no
      step keyword may be given;
    - what the steps need: ``helmert_convention``, ``pivot`` (X, Y, Z),
      ``fit_model``, ``max_residual``, ``invert``; ``from_crs``, ``epoch``,
      ``heights`` ('keep' or 'auto'), ``from_vertical_crs``, ``operation``,
      ``allow_ballpark``, ``scale_factors`` (three numbers or 'keep').

    ``to`` is 'las', 'laz' or 'copc'. Any further keyword is the command's
    option of that name (``True`` for an option without a value), e.g.
    ``report='run.json'``, ``chunk_size=100000``, ``files_from='list.txt'``,
    ``slice='0/4'``, ``drop_untransformable=True``.

    ``progress``, when given, is called as ``progress(files_done, files,
    points_done)`` a few times a second from this thread and once at the end.
    The interpreter lock is released while the files move.

    Returns the report (the JSON ``--report`` writes) as a dict. Raises
    :class:`UsageError` for unusable arguments (nothing read or written), and
    after the whole batch :class:`RefusedError` or :class:`FailedError` for
    the first input in list order that was not moved, with the report attached.
    """
    request = _move_options(
        inputs, output, to=to, jobs=jobs, resume=resume, keep_offsets=keep_offsets, options=dict(options),
        rotate=rotate, centre=centre, translate=translate, matrix=matrix, helmert=helmert,
        helmert_convention=helmert_convention, rotate_3d=rotate_3d, scale_by=scale_by, pivot=pivot, fit=fit,
        fit_model=fit_model, max_residual=max_residual, invert=invert, to_crs=to_crs, from_crs=from_crs, epoch=epoch,
        heights=heights, from_vertical_crs=from_vertical_crs, operation=operation, allow_ballpark=allow_ballpark,
        scale_factors=scale_factors, steps=steps,
    )
    status, usage_error, report_text, problem, messages = _tessvane.run_move(request, progress)
    if status == 2:
        raise UsageError(usage_error)
    if status == 1 and not report_text:
        # Refused before any file was read (a fit beyond max_residual).
        raise RefusedError(usage_error)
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


class Transformed(tuple):
    """The moved stored values ``(x, y, z)`` of :func:`transform`.

    It unpacks as three int32 arrays (``x, y, z = transform(...)``) and says
    what they are written against: ``scale`` and ``offset``, three numbers
    each (the input's unless a change of CRS or ``output_scale`` /
    ``output_offset`` gave new ones).
    """

    scale: tuple[float, float, float]
    offset: tuple[float, float, float]

    def __new__(
        cls, x: np.ndarray, y: np.ndarray, z: np.ndarray, scale: Sequence[float], offset: Sequence[float]
    ) -> Transformed:
        self = super().__new__(cls, (x, y, z))
        self.scale = _triple(scale, "scale")
        self.offset = _triple(offset, "offset")
        return self

    @property
    def x(self) -> np.ndarray:
        return self[0]

    @property
    def y(self) -> np.ndarray:
        return self[1]

    @property
    def z(self) -> np.ndarray:
        return self[2]

    def __repr__(self) -> str:
        return f"Transformed(x={self[0]!r}, y={self[1]!r}, z={self[2]!r}, scale={self.scale!r}, offset={self.offset!r})"


def _finite_triple(values: Any, name: str, positive: bool = False) -> tuple[float, float, float]:
    try:
        triple = _triple(values, name)
    except (TypeError, ValueError):
        raise UsageError(f"{name} needs three numbers, not {values!r}") from None
    if not all(math.isfinite(v) and (v > 0 or not positive) for v in triple):
        raise UsageError(f"{name} needs three {'positive ' if positive else ''}finite numbers, not {values!r}")
    return triple


def transform(
    x: Any,
    y: Any,
    z: Any,
    *,
    rotate: float | None = None,
    centre: Sequence[float] | None = None,
    translate: Sequence[float] | None = None,
    matrix: Sequence[float] | str | None = None,
    helmert: Sequence[float] | None = None,
    helmert_convention: str | None = None,
    rotate_3d: str | Sequence[tuple[str, float]] | None = None,
    scale_by: float | None = None,
    pivot: Sequence[float] | None = None,
    fit: str | os.PathLike[str] | None = None,
    fit_model: str | None = None,
    max_residual: float | None = None,
    invert: bool = False,
    to_crs: str | Sequence[str] | None = None,
    from_crs: str | None = None,
    epoch: float | None = None,
    heights: str | None = None,
    from_vertical_crs: str | None = None,
    operation: int | str | None = None,
    allow_ballpark: bool = False,
    scale_factors: str | Sequence[float] | None = None,
    steps: Iterable[tuple[str, Any]] | None = None,
    scale: Sequence[float],
    offset: Sequence[float],
    output_scale: Sequence[float] | None = None,
    output_offset: Sequence[float] | None = None,
    threads: int | None = None,
) -> Transformed:
    """Move stored values as the command moves a file's records.

    ``x``, ``y``, ``z`` are integer arrays of stored values (laspy's
    ``las.X``, ``las.Y``, ``las.Z``), read against ``scale`` and ``offset``
    (three numbers each, laspy's ``header.scales`` and ``header.offsets``).

    The motion and the changes of CRS are :func:`move`'s keywords, applied
    in the same order and checked by the engine as the command's, so that
    ``transform(..., matrix=M, to_crs=T)`` gives the stored values
    ``move(..., matrix=M, to_crs=T)`` writes. One name differs: the step
    ``--scale`` (move()'s ``scale=``) is ``scale_by`` here, since ``scale``
    is the input's scale factors. ``to_crs`` (in the keywords or in
    ``steps``) needs ``from_crs``: stored values declare no CRS. The
    command's options about files (``drop_untransformable``,
    ``keep_offsets``, ...) have no place here.

    Without a change of CRS the moved values are written against the same
    scale factors and offsets (no new offsets are chosen, unlike
    :func:`move`), or against ``output_offset`` when given. With a change of
    CRS they are written against ``output_scale`` and ``output_offset`` when
    given (``output_scale`` then stands for ``scale_factors``); otherwise
    against the scale factors and offsets the command would choose for a
    file of these points (its box: the values' extremes).

    Returns a :class:`Transformed`: it unpacks as three new int32 arrays
    ``x, y, z`` and has the ``scale`` and ``offset`` they are written
    against. Raises :class:`UsageError` for unusable keywords (the command's
    message), :class:`RefusedError` when the values cannot be moved as asked
    (a change of heights that has no meaning, a point the change of CRS
    cannot take, a fit beyond ``max_residual``) and :class:`UnstorableError`
    naming the first point whose moved coordinate has no 32-bit stored
    value. The interpreter lock is released while the points move;
    ``threads`` (default: every processor) share the work.
    """
    if steps is not None:
        try:
            steps = list(steps)  # looked at twice
        except TypeError:
            raise UsageError(f"steps needs a sequence of (name, value) pairs, not {steps!r}") from None
    options = _tessvane.Options()
    _give_motion(
        options, rotate=rotate, centre=centre, translate=translate, matrix=matrix, helmert=helmert,
        helmert_convention=helmert_convention, rotate_3d=rotate_3d, scale_by=scale_by, pivot=pivot, fit=fit,
        fit_model=fit_model, max_residual=max_residual, invert=invert, to_crs=to_crs, from_crs=from_crs, epoch=epoch,
        heights=heights, from_vertical_crs=from_vertical_crs, operation=operation, allow_ballpark=allow_ballpark,
        scale_factors=scale_factors, steps=steps,
    )
    in_scale, in_offset = _triple(scale, "scale"), _triple(offset, "offset")
    out_scale = None if output_scale is None else _finite_triple(output_scale, "output_scale", positive=True)
    out_offset = None if output_offset is None else _finite_triple(output_offset, "output_offset")
    if out_scale is not None:
        if not _changes_crs(to_crs, steps):
            if out_scale != in_scale:
                raise UsageError("output_scale differs from scale: only a change of CRS (to_crs) changes scale factors")
            out_scale = None
        elif scale_factors is not None:
            raise UsageError("give output_scale or scale_factors, not both")
    arrays = [_stored(v, n) for v, n in ((x, "x"), (y, "y"), (z, "z"))]
    if threads is None:
        threads = os.cpu_count() or 1
    result = _tessvane.transform(*arrays, options, in_scale, in_offset, out_scale, out_offset, max(1, int(threads)))
    kind = result[0]
    if kind == "usage":
        raise UsageError(result[1])
    if kind == "refused":
        raise RefusedError(result[1])
    if kind == "unmappable":
        raise RefusedError(
            f"point {result[1]} lies where the change of CRS cannot take it (outside the projection's domain or a "
            "grid's extent)"
        )
    if kind == "unstorable":
        index, axis, axis_scale, axis_offset = result[1:]
        against = (
            f"against offset {axis_offset!r}" if axis_offset is not None else f"at scale factor {axis_scale!r}, whatever the offset"
        )
        raise UnstorableError(
            f"point {index}: its moved {_AXES[axis]} coordinate has no 32-bit stored value {against}", index, axis
        )
    return Transformed(result[1], result[2], result[3], result[4], result[5])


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
