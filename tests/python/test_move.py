"""tessvane.move against tessvane-move: the same bytes, the same report, the
same refusals; progress reported; the interpreter free while files move."""

from __future__ import annotations

import http.server
import json
import pathlib
import subprocess
import threading
import time

import pytest

import tessvane
from conftest import sample_files

# (name, mklas arguments after the output name)
FILES = [
    ("f3_v12.las", [5000, 3, 2]),
    ("f1_v10.las", [3000, 1, 0]),
    ("f5_v13_wave.las", [2000, 5, 3, 0, 7, "--waveform-data=4096"]),
    ("f6_v14_extra.las", [4000, 6, 4, 0, 3, "--extra-bytes=5", "--evlrs=2"]),
    ("f10_v14_wave.las", [1500, 10, 4, 0, 9, "--waveform-data=2048"]),
    ("f3_empty.las", [0, 3, 2]),
]

# (name, keywords of tessvane.move, the same motion on the command line, output extension)
MOTIONS = [
    ("turn", dict(rotate=30, centre=(500500, 4000500), translate=(10, 20, 1)),
     ["--rotate=30", "--centre=500500,4000500", "--translate=10,20,1"], ".las"),
    ("shift", dict(translate=(0.5, -1.25, 3)), ["--translate=0.5,-1.25,3"], ".las"),
    ("none", {}, [], ".las"),
    ("new_offsets", dict(rotate=-12.5, centre=(500000.125, 4000000), translate=(3e7, 0, 0)),
     ["--rotate=-12.5", "--centre=500000.125,4000000", "--translate=30000000,0,0"], ".las"),
    ("to_laz", dict(rotate=90, centre=(500500, 4000500), to="laz"),
     ["--rotate=90", "--centre=500500,4000500", "--to=laz"], ".laz"),
    ("matrix", dict(matrix=[[0.8, -0.6, 0, 1000], [0.6, 0.8, 0, -2500.5], [0, 0, 1, 3.25]]),
     ["--matrix=0.8,-0.6,0,1000,0.6,0.8,0,-2500.5,0,0,1,3.25"], ".las"),
    ("helmert", dict(helmert=(10, -20, 3, 0.5, -0.25, 1.5, 2.5), helmert_convention="coordinate-frame"),
     ["--helmert=10,-20,3,0.5,-0.25,1.5,2.5", "--helmert-convention=coordinate-frame"], ".las"),
    ("steps_as_options", dict(rotate_3d="z:10,x:0.01", pivot=(500500, 4000500, 150), scale=1.0001),
     ["--rotate-3d=z:10,x:0.01", "--pivot=500500,4000500,150", "--scale=1.0001"], ".las"),
]

VOLATILE = {"started", "finished", "seconds", "output", "input"}


def comparable(report: dict) -> dict:
    """The report without times and paths, which differ between two runs."""
    if isinstance(report, dict):
        return {k: comparable(v) for k, v in report.items() if k not in VOLATILE}
    if isinstance(report, list):
        return [comparable(v) for v in report]
    return report


def run_command(command: pathlib.Path, args: list[str], check: bool = True) -> subprocess.CompletedProcess:
    result = subprocess.run([str(command), *args], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"tessvane-move {' '.join(args)} exited {result.returncode}: {result.stderr}")
    return result


def both_move(command, source: pathlib.Path, tmp_path: pathlib.Path, keywords: dict, flags: list[str], ext: str):
    """The command's output and report, the module's output and report."""
    by_command = tmp_path / "command"
    by_module = tmp_path / "module"
    by_command.mkdir()
    by_module.mkdir()
    name = source.stem + ext
    run_command(command, [*flags, f"--report={by_command / 'report.json'}", "-o", str(by_command / name), str(source)])
    report = tessvane.move(source, by_module / name, **keywords)
    return (by_command / name).read_bytes(), json.loads((by_command / "report.json").read_text()), \
        (by_module / name).read_bytes(), report


@pytest.mark.parametrize("motion", MOTIONS, ids=[m[0] for m in MOTIONS])
@pytest.mark.parametrize("made", FILES, ids=[f[0] for f in FILES])
def test_same_bytes_and_report_as_the_command(command, mklas, tmp_path, made, motion):
    name, args = made
    source = mklas(tmp_path / name, *args)
    _, keywords, flags, ext = motion
    expected, expected_report, got, report = both_move(command, source, tmp_path, keywords, flags, ext)
    assert got == expected
    assert comparable(report) == comparable(expected_report)
    assert report["totals"]["moved"] == 1


@pytest.mark.parametrize("source", sample_files(), ids=lambda p: p.name)
def test_real_samples_same_bytes_as_the_command(command, tmp_path, source):
    keywords, flags = MOTIONS[0][1], MOTIONS[0][2]
    expected, _, got, report = both_move(command, source, tmp_path, keywords, flags, source.suffix)
    assert got == expected
    assert report["files"][0]["status"] == "moved"


def test_reprojection_same_bytes_and_report_as_the_command(command, mklas, tmp_path):
    source = mklas(tmp_path / "utm.las", 2000, 6, 4)
    keywords = dict(from_crs="EPSG:32617", to_crs="EPSG:4326", scale_factors="1e-7,1e-7,0.01")
    flags = ["--from-crs=EPSG:32617", "--to-crs=EPSG:4326", "--scale-factors=1e-7,1e-7,0.01"]
    expected, expected_report, got, report = both_move(command, source, tmp_path, keywords, flags, ".las")
    assert got == expected
    assert comparable(report) == comparable(expected_report)
    assert report["files"][0]["output_crs"]["epsg"] == 4326


def test_many_inputs_into_a_folder(command, mklas, tmp_path):
    sources = [mklas(tmp_path / f"tile{i}.las", 1000, 3, 2, 0, i + 1) for i in range(4)]
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    run_command(command, ["--translate=1,2,3", "-o", str(tmp_path / "a"), *map(str, sources)])
    report = tessvane.move(sources, tmp_path / "b", translate=(1, 2, 3), jobs=2)
    assert report["totals"]["moved"] == 4
    for s in sources:
        assert (tmp_path / "b" / s.name).read_bytes() == (tmp_path / "a" / s.name).read_bytes()


def test_refusals_name_the_first_file_after_the_whole_batch(mklas, tmp_path):
    good = mklas(tmp_path / "good.las", 1000)
    missing = tmp_path / "missing.las"
    broken = tmp_path / "broken.las"
    broken.write_bytes(good.read_bytes()[:300])
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(tessvane.RefusedError) as caught:
        tessvane.move([missing, good, broken], out, translate=(1, 0, 0))
    error = caught.value
    assert error.file == str(missing)
    assert "cannot open" in error.reason
    assert str(missing) in str(error)
    assert (error.report["totals"]["moved"], error.report["totals"]["refused"]) == (1, 2)
    assert (out / "good.las").is_file()  # the others were moved all the same


def test_keep_offsets_refuses_a_move_out_of_them(mklas, tmp_path):
    source = mklas(tmp_path / "in.las", 100)
    with pytest.raises(tessvane.RefusedError) as caught:
        tessvane.move(source, tmp_path / "out.las", translate=(3e7, 0, 0), keep_offsets=True)
    assert caught.value.file == str(source)
    assert not (tmp_path / "out.las").exists()


def test_a_fit_beyond_max_residual_is_refused_not_a_usage_error(mklas, tmp_path):
    source = mklas(tmp_path / "in.las", 100)
    control = tmp_path / "control.csv"
    # Four points moved 1 m east, one of them 0.5 m off: its residual is far beyond 1 cm.
    control.write_text("0,0,0,1,0,0,A\n100,0,0,101,0,0,B\n0,100,0,1,100,0,C\n100,100,0,101.5,100,0,D\n")
    with pytest.raises(tessvane.RefusedError) as caught:
        tessvane.move(source, tmp_path / "out.las", fit=control, max_residual=0.01)
    assert not isinstance(caught.value, tessvane.UsageError)
    assert "--max-residual" in caught.value.reason
    assert not (tmp_path / "out.las").exists()


@pytest.mark.parametrize(
    "keywords",
    [
        dict(rotate=10),  # no centre
        dict(centre=(1, 2, 3)),
        dict(translate=(1, float("nan"), 0)),
        dict(to="tiff"),
        dict(jobs=0),
        dict(no_such_option=True),
        dict(matrix=[1, 2, 3]),
    ],
    ids=["rotate_without_centre", "centre_of_three", "nan", "to_tiff", "jobs_0", "unknown", "matrix_of_three"],
)
def test_usage_errors_read_and_write_nothing(mklas, tmp_path, keywords):
    source = mklas(tmp_path / "in.las", 100)
    with pytest.raises(tessvane.UsageError):
        tessvane.move(source, tmp_path / "out.las", **keywords)
    assert not (tmp_path / "out.las").exists()


def test_several_inputs_need_a_folder(mklas, tmp_path):
    a = mklas(tmp_path / "a.las", 10)
    with pytest.raises(tessvane.UsageError, match="folder"):
        tessvane.move([a, a], tmp_path / "nowhere.las")


def test_an_input_beginning_with_a_dash_is_an_input(mklas, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    mklas(tmp_path / "-dash.las", 10)
    report = tessvane.move("-dash.las", "out.las", translate=(1, 1, 1))
    assert report["totals"]["moved"] == 1


def test_command_line_of_the_keywords():
    args = tessvane.command_line(["in.las"], "out.las", rotate=0.1, centre=(1, 2.5), translate=(0, 0, 1e-3),
                                 matrix=[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]],
                                 helmert=(1, 2, 3, 0.1, 0.2, 0.3, 1.5), helmert_convention="position-vector",
                                 to_crs="EPSG:32633", chunk_size=1000, quiet=True, report=None)
    assert args == ["--output=out.las", "--rotate=0.1", "--centre=1,2.5", "--translate=0,0,0.001",
                    "--matrix=1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1",
                    "--helmert=1,2,3,0.1,0.2,0.3,1.5", "--helmert-convention=position-vector",
                    "--to-crs=EPSG:32633", "--chunk-size=1000", "--quiet", "--", "in.las"]


def test_progress_is_called_with_files_and_points(mklas, tmp_path):
    sources = [mklas(tmp_path / f"p{i}.las", 20000, 3, 2, 0, i + 1) for i in range(3)]
    (tmp_path / "out").mkdir()
    calls = []
    tessvane.move(sources, tmp_path / "out", translate=(1, 0, 0), progress=lambda *a: calls.append(a))
    assert calls, "progress was never called"
    assert calls[-1] == (3, 3, 60000)
    assert all(later >= earlier for earlier, later in zip(calls, calls[1:]))


def test_an_exception_in_progress_is_raised_after_the_batch(mklas, tmp_path):
    source = mklas(tmp_path / "in.las", 1000)

    def stop(*_):
        raise KeyError("stop")

    with pytest.raises(KeyError):
        tessvane.move(source, tmp_path / "out.las", translate=(1, 0, 0), progress=stop)
    assert (tmp_path / "out.las").is_file()  # the batch itself ran to its end


def test_another_thread_runs_while_a_large_file_moves(mklas, tmp_path):
    source = mklas(tmp_path / "large.las", 3_000_000)
    ticks = 0
    stop = threading.Event()

    def count():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        time.sleep(0.05)
        before = ticks
        start = time.perf_counter()
        tessvane.move(source, tmp_path / "out.las", rotate=30, centre=(500500, 4000500), jobs=1)
        seconds = time.perf_counter() - start
        during = ticks - before
    finally:
        stop.set()
        counter.join()
    # Held all along, the lock would let the counter run only while progress is handed over.
    assert seconds > 0.05
    assert during > 10_000, f"the other thread counted only {during} in {seconds:.2f} s"


def test_steps_run_before_the_changes_of_crs_unless_steps_orders_them():
    keywords = tessvane.command_line("in.las", "out.las", to_crs=["EPSG:4978", "EPSG:4979"], scale=2,
                                     pivot=(0, 0, 0), rotate_3d="z:1", from_crs="EPSG:4979")
    assert keywords == ["--output=out.las", "--rotate-3d=z:1", "--scale=2", "--pivot=0,0,0", "--to-crs=EPSG:4978",
                        "--to-crs=EPSG:4979", "--from-crs=EPSG:4979", "--", "in.las"]
    ordered = tessvane.command_line("in.las", "out.las", steps=[("to_crs", "EPSG:4978"), ("scale", 2)],
                                    pivot=(0, 0, 0))
    assert ordered == ["--output=out.las", "--to-crs=EPSG:4978", "--scale=2", "--pivot=0,0,0", "--", "in.las"]


def test_move_gives_the_engine_typed_values_that_the_report_writes_back_exactly(mklas, tmp_path, monkeypatch):
    def no_command_line(*args, **kwargs):
        raise AssertionError("move() wrote a command line")

    monkeypatch.setattr(tessvane, "command_line", no_command_line)
    source = mklas(tmp_path / "in.las", 100)
    helmert = (0.1, 1 / 3, 2.0, 1e-5, 1e-16, 12.0, 0.5)
    pivot = (1.5, 2, 1 / 7)
    report = tessvane.move(source, tmp_path / "out.las", helmert=helmert, helmert_convention="position-vector",
                           pivot=pivot, rotate_3d=[("z", 1 / 3)])
    helmert_step, turn_step = report["motion"]["steps"]
    assert tuple(map(float, helmert_step["parameters"]["helmert"].split(","))) == helmert
    assert tuple(map(float, helmert_step["parameters"]["pivot"].split(","))) == pivot
    axis, degrees = turn_step["parameters"]["rotate_3d"].split(":")
    assert (axis, float(degrees)) == ("z", 1 / 3)


def test_an_unknown_keyword_is_a_usage_error_naming_it(mklas, tmp_path):
    source = mklas(tmp_path / "in.las", 10)
    with pytest.raises(tessvane.UsageError, match="'no_such_option'"):
        tessvane.move(source, tmp_path / "out.las", no_such_option=True)
    assert not (tmp_path / "out.las").exists()


class _RangedFiles(http.server.BaseHTTPRequestHandler):
    """A folder served with ranged reads and ETags, as object stores serve."""

    folder: pathlib.Path

    def do_GET(self):  # noqa: N802 (the standard library's name)
        path = self.folder / self.path.lstrip("/")
        if not path.is_file():
            self.send_error(404)
            return
        data = path.read_bytes()
        start, end = 0, len(data) - 1
        ranged = self.headers.get("Range", "").startswith("bytes=")
        if ranged:
            first, _, last = self.headers["Range"][6:].partition("-")
            start, end = int(first), min(int(last) if last else end, end)
        self.send_response(206 if ranged else 200)
        self.send_header("ETag", f'"{len(data)}"')
        self.send_header("Content-Length", str(end - start + 1))
        if ranged:
            self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
        self.end_headers()
        self.wfile.write(data[start:end + 1])

    def log_message(self, *args):
        pass


def test_an_input_over_http_moves_as_the_local_file(command, mklas, tmp_path):
    (tmp_path / "served").mkdir()
    source = mklas(tmp_path / "served" / "tile.las", 3000, 6, 4)
    handler = type("Handler", (_RangedFiles,), {"folder": source.parent})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/tile.las"
        report = tessvane.move(url, tmp_path / "from-url.las", rotate=30, centre=(500500, 4000500))
        missing = f"http://127.0.0.1:{server.server_address[1]}/missing.las"
        with pytest.raises(tessvane.RefusedError, match="404"):
            tessvane.move(missing, tmp_path / "missing.las")
    finally:
        server.shutdown()
        server.server_close()
    run_command(command, ["--rotate=30", "--centre=500500,4000500", "-o", str(tmp_path / "local.las"), str(source)])
    assert (tmp_path / "from-url.las").read_bytes() == (tmp_path / "local.las").read_bytes()
    assert report["files"][0]["input"] == url
    assert not (tmp_path / "missing.las").exists()
