# The extension module under the package: use tessvane's functions instead.
from collections.abc import Callable, Sequence

import numpy as np

version: str

def run_move(
    arguments: Sequence[str], progress: Callable[[int, int, int], object] | None = None
) -> tuple[int, str, str, tuple[str, str, str] | None, list[str]]: ...
def transform(
    x: np.ndarray,
    y: np.ndarray,
    z: np.ndarray,
    options: Sequence[str],
    scale: Sequence[float],
    offset: Sequence[float],
    output_scale: Sequence[float] | None,
    output_offset: Sequence[float] | None,
    threads: int,
) -> tuple: ...
