#!/usr/bin/env bash
# The Python module against what it stands beside, in one run:
#   1. tessvane.move against the command tessvane-move on one LAS 1.4 point
#      format 6 file of RECORDS records (rotate and translate): medians of
#      interleaved runs, the module's time over the command's (goal: within 5 %);
#   2. tessvane.transform on RECORDS points (X, Y, Z int32 arrays) against
#      the same turn about a centre written as a NumPy expression with the
#      engine's rounding (halves away from zero): the speed-up (goal: >= 5x).
#      The two must give the same stored values.
#
#   bench/python_bench.sh [BUILD_DIR [WORK_DIR [RECORDS [RUNS]]]]
#
# Defaults: build, BUILD_DIR/bench-data, 10000000 records, 5 runs. PYTHON
# names an interpreter that imports tessvane; without it the package is
# installed from this checkout into a temporary virtual environment.
set -euo pipefail

# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
bench_arguments 5 "$@"
bench_build tessvane-move mklas

python="${PYTHON:-}"
if [ -z "$python" ]; then
  venv=$(mktemp -d)
  trap 'rm -rf "$venv"' EXIT
  python3 -m venv "$venv"
  "$venv/bin/pip" install -q --disable-pip-version-check "$here" >"$venv/pip.log" 2>&1 ||
    { cat "$venv/pip.log"; echo "cannot install the package" >&2; exit 1; }
  python="$venv/bin/python"
fi

source_file="$work/python-bench-f6.las"
[ -f "$source_file" ] || "$build/mklas" "$source_file" "$records" 6 4 >/dev/null

"$python" - "$build/tessvane-move" "$source_file" "$work" "$records" "$runs" <<'PY'
import math, os, statistics, subprocess, sys, time
import numpy as np
import tessvane

command, source, work, records, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
print(f"Python benchmarks: {records} records, {runs} interleaved runs, files in {work}")
print(f"machine: {os.cpu_count()} cores, Python {sys.version.split()[0]}, NumPy {np.__version__}, tessvane {tessvane.__version__}")

# 1. tessvane.move against the command.
out_command = os.path.join(work, "python-bench-command.las")
out_module = os.path.join(work, "python-bench-module.las")
flags = ["--rotate=30", "--centre=500500,4000500", "--translate=10,20,1"]
motion = dict(rotate=30, centre=(500500, 4000500), translate=(10, 20, 1))
times = {"command": [], "module": []}
subprocess.run(["cat", source], stdout=subprocess.DEVNULL, check=True)  # in the page cache for both
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run([command, *flags, "-o", out_command, source], check=True)
    times["command"].append(time.perf_counter() - start)
    start = time.perf_counter()
    tessvane.move(source, out_module, **motion)
    times["module"].append(time.perf_counter() - start)
with open(out_command, "rb") as a, open(out_module, "rb") as b:
    same = a.read() == b.read()
os.remove(out_command)
os.remove(out_module)
command_s = statistics.median(times["command"])
module_s = statistics.median(times["module"])
print(f"move    command  {command_s:8.3f} s  {records / command_s / 1e6:6.1f} M points/s")
print(f"move    module   {module_s:8.3f} s  {records / module_s / 1e6:6.1f} M points/s  "
      f"module/command {module_s / command_s:.3f}  (goal <= 1.05)  same bytes: {same}")

# 2. tessvane.transform against NumPy.
rng = np.random.default_rng(1)
scale = (0.01, 0.01, 0.01)
offset = (500000.0, 4000000.0, 0.0)
X = rng.integers(0, 100000, records, dtype=np.int32)
Y = rng.integers(0, 100000, records, dtype=np.int32)
Z = rng.integers(10000, 20000, records, dtype=np.int32)
angle, cx, cy, tx, ty, tz = 30.0, 500500.0, 4000500.0, 10.0, 20.0, 1.0
theta = angle * 0.01745329252
cos_t, sin_t, sin_m = math.cos(theta), math.sin(theta), math.sin(-theta)


def rounded(q):
    # Halves away from zero, as the engine rounds.
    whole = np.trunc(q)
    fraction = q - whole
    whole += (fraction >= 0.5).astype(np.float64) - (fraction <= -0.5)
    return whole.astype(np.int32)


def with_numpy():
    dx = (scale[0] * X + offset[0]) - cx
    dy = (scale[1] * Y + offset[1]) - cy
    nx = ((dx * cos_t + cx) + dy * sin_t) + tx
    ny = ((dx * sin_m + cy) + dy * cos_t) + ty
    nz = (scale[2] * Z + offset[2]) + tz
    return rounded((nx - offset[0]) / scale[0]), rounded((ny - offset[1]) / scale[1]), rounded((nz - offset[2]) / scale[2])


def with_module():
    return tessvane.transform(X, Y, Z, rotate=angle, centre=(cx, cy), translate=(tx, ty, tz), scale=scale, offset=offset)


times = {"numpy": [], "module": []}
for _ in range(runs):
    for name, run in (("numpy", with_numpy), ("module", with_module)):
        start = time.perf_counter()
        result = run()
        times[name].append(time.perf_counter() - start)
        if name == "numpy":
            expected = result
        else:
            agree = all(np.array_equal(a, b) for a, b in zip(result, expected))
numpy_s = statistics.median(times["numpy"])
module_s = statistics.median(times["module"])
print(f"transform numpy  {numpy_s:8.3f} s  {records / numpy_s / 1e6:6.1f} M points/s")
print(f"transform module {module_s:8.3f} s  {records / module_s / 1e6:6.1f} M points/s  "
      f"speed-up {numpy_s / module_s:.1f}x  (goal >= 5x)  same values: {agree}")
PY
