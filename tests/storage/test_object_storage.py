"""tessvane-move against real servers on loopback: s3s-fs for S3 (every
request's signature checked), nginx for HTTPS and HTTP, moto where the server
must honour If-Match. Every output is compared byte for byte with the same
move between local files; every case ends in whole, correct objects or in
none, with no multipart upload left open and nothing left in TMPDIR.
"""

from __future__ import annotations

import json
import os
import re
import signal
import subprocess
from pathlib import Path

import pytest

from conftest import ACCESS_KEY, BUCKET, MOTION, SAMPLES, SECRET_KEY, SESSION_TOKEN
from fault_proxy import Fault

RUN_SECONDS = 120


def move(binary, args, env, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([str(binary), *map(str, args)], capture_output=True, text=True, env=env,
                          timeout=RUN_SECONDS, **kwargs)


def reference(binary, sources: dict[str, Path], folder: Path, extra=()) -> Path:
    """The local move of SOURCES (output name: local file), in FOLDER."""
    inputs = folder / "in"
    out = folder / "out"
    inputs.mkdir(parents=True)
    out.mkdir()
    for name, path in sources.items():
        (inputs / name).write_bytes(path.read_bytes())
    done = move(binary, [*MOTION, *extra, "--quiet", "-o", out, *sorted(inputs.iterdir())], None)
    assert done.returncode == 0, done.stderr
    return out


def put(client, key: str, path: Path) -> None:
    client.put_object(Bucket=BUCKET, Key=key, Body=path.read_bytes())


def get(client, key: str) -> bytes | None:
    try:
        return client.get_object(Bucket=BUCKET, Key=key)["Body"].read()
    except client.exceptions.NoSuchKey:
        return None


def keys(client, prefix: str) -> list[str]:
    listed = client.list_objects_v2(Bucket=BUCKET, Prefix=prefix)
    return [o["Key"] for o in listed.get("Contents", [])]


def refused_lines(stderr: str) -> list[str]:
    return [line for line in stderr.splitlines() if line.startswith("tessvane-move: ")]


def assert_clean(s3, env) -> None:
    assert s3.open_uploads() == [], "a multipart upload was left open"
    assert list(Path(env["TMPDIR"]).iterdir()) == [], "a temporary file was left in TMPDIR"


# --- HTTPS and HTTP inputs to a local folder


@pytest.mark.parametrize("scheme,name", [("https", "a.las"), ("https", "c.laz"), ("https", "d.copc.laz"),
                                         ("http", "b.laz")])
def test_web_input_to_local_folder(move_binary, files, web, run_env, tmp_path, scheme, name):
    url = f"{getattr(web, scheme)}/{name}"
    out = tmp_path / "out"
    out.mkdir()
    done = move(move_binary, [*MOTION, "-o", out, url], run_env)
    assert done.returncode == 0, done.stderr
    ref = reference(move_binary, {name: files[name]}, tmp_path / "ref")
    assert (out / name).read_bytes() == (ref / name).read_bytes()
    assert sorted(p.name for p in out.iterdir()) == [name]


@pytest.mark.parametrize("variable", ["AWS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE"])
def test_ca_bundle_variables(move_binary, files, web, run_env, tmp_path, variable):
    env = {k: v for k, v in run_env.items() if k not in ("CURL_CA_BUNDLE", "SSL_CERT_FILE")}
    env[variable] = str(web.ca)
    out = tmp_path / "out"
    out.mkdir()
    done = move(move_binary, [*MOTION, "-o", out, f"{web.https}/a.las"], env)
    assert done.returncode == 0, done.stderr
    ref = reference(move_binary, {"a.las": files["a.las"]}, tmp_path / "ref")
    assert (out / "a.las").read_bytes() == (ref / "a.las").read_bytes()


SAMPLE_CASES = [("LAZ_SAMPLE_DIR", "simple.laz"), ("LAZ_SAMPLE_DIR", "autzen_v1.3_f5.laz"),
                ("COPC_SAMPLE_DIR", "1.2-with-color.copc.laz")]


@pytest.mark.parametrize("variable,name", SAMPLE_CASES)
def test_sample_over_https(move_binary, web, run_env, tmp_path, variable, name):
    folder = os.environ.get(variable)
    if not folder or not (Path(folder) / name).is_file():
        pytest.skip(f"{variable} does not name a folder holding {name}")
    out = tmp_path / "out"
    out.mkdir()
    done = move(move_binary, [*MOTION, "-o", out, f"{web.https}{SAMPLES[variable]}{name}"], run_env)
    assert done.returncode == 0, done.stderr
    ref = reference(move_binary, {name: Path(folder) / name}, tmp_path / "ref")
    assert (out / name).read_bytes() == (ref / name).read_bytes()


# --- S3 to S3, local to S3, S3 and HTTPS to local by --files-from

PREFIX_OBJECTS = {  # key under tiles/: fixture
    "a.las": "a.las", "b.LAZ": "b.laz", "c.laz": "c.laz", "notes.txt": "a.las", "sub/d.las": "d.las"}


def test_prefix_to_prefix(move_binary, files, bucket, s3, proxy, run_env, tmp_path):
    for key, name in PREFIX_OBJECTS.items():
        put(bucket, f"tiles/{key}", files[name])
    put(bucket, "tilesX/e.las", files["a.las"])  # beside the prefix, not under it
    report = tmp_path / "report.json"
    done = move(move_binary, [*MOTION, "--to=laz", f"--report={report}", "-o", f"s3://{BUCKET}/out/",
                              f"s3://{BUCKET}/tiles/"], run_env)
    assert done.returncode == 0, done.stderr
    # Every .las/.laz key under the prefix, in key order, and nothing else.
    listed = sorted(json.loads(report.read_text())["files"], key=lambda f: f["index"])
    inputs = [f["input"] for f in listed]
    assert inputs == [f"s3://{BUCKET}/tiles/{k}" for k in ("a.las", "b.LAZ", "c.laz", "sub/d.las")]
    assert keys(bucket, "out/") == ["out/a.laz", "out/b.laz", "out/c.laz", "out/d.laz"]
    ref = reference(move_binary, {"a.las": files["a.las"], "b.LAZ": files["b.laz"], "c.laz": files["c.laz"],
                                  "d.las": files["d.las"]}, tmp_path / "ref", ["--to=laz"])
    for name in ("a.laz", "b.laz", "c.laz", "d.laz"):
        assert get(bucket, f"out/{name}") == (ref / name).read_bytes(), name
    assert_clean(s3, run_env)


@pytest.mark.parametrize("output,to,expected", [
    ("up/", "copc", {"up/c.copc.laz": "c.las", "up/d.copc.laz": "d.las"}),
    ("up-las/", None, {"up-las/a.las": "a.las", "up-las/c.las": "c.las"}),
    ("one/moved.laz", None, {"one/moved.laz": "a.las"}),
])
def test_local_to_s3(move_binary, files, bucket, s3, proxy, run_env, tmp_path, output, to, expected):
    sources = sorted({files[name] for name in expected.values()})
    extra = [f"--to={to}"] if to else []
    done = move(move_binary, [*MOTION, *extra, "-o", f"s3://{BUCKET}/{output}", *sources], run_env)
    assert done.returncode == 0, done.stderr
    assert keys(bucket, output.split("/")[0] + "/") == sorted(expected)
    for key, name in expected.items():
        local = tmp_path / "ref" / key.split("/")[-1]
        local.parent.mkdir(exist_ok=True)
        ref = move(move_binary, [*MOTION, *extra, "--quiet", "-o", local, files[name]], None)
        assert ref.returncode == 0, ref.stderr
        assert get(bucket, key) == local.read_bytes(), key
    assert_clean(s3, run_env)


def test_files_from_mixes_s3_https_and_local(move_binary, files, bucket, web, proxy, run_env, tmp_path):
    put(bucket, "list/a.las", files["a.las"])
    listing = tmp_path / "list.txt"
    listing.write_text(f"s3://{BUCKET}/list/a.las\n{web.https}/c.laz\n\n{files['b.las']}\n")
    out = tmp_path / "out"
    out.mkdir()
    done = move(move_binary, [*MOTION, f"--files-from={listing}", "-o", out], run_env)
    assert done.returncode == 0, done.stderr
    ref = reference(move_binary, {n: files[n] for n in ("a.las", "c.laz", "b.las")}, tmp_path / "ref")
    assert sorted(p.name for p in out.iterdir()) == ["a.las", "b.las", "c.laz"]
    for name in ("a.las", "b.las", "c.laz"):
        assert (out / name).read_bytes() == (ref / name).read_bytes(), name


def test_resume_skips_whole_objects_only(move_binary, files, bucket, s3, proxy, run_env, tmp_path):
    for name in ("a.las", "b.las"):
        put(bucket, f"res-in/{name}", files[name])
    args = [*MOTION, "--resume", "-o", f"s3://{BUCKET}/res-out/", f"s3://{BUCKET}/res-in/"]
    first = move(move_binary, args, run_env)
    assert first.returncode == 0, first.stderr
    moved = {k: get(bucket, k) for k in ("res-out/a.las", "res-out/b.las")}
    # A cut-off object at b's output is not whole: moved again; a's is skipped.
    bucket.put_object(Bucket=BUCKET, Key="res-out/b.las", Body=moved["res-out/b.las"][:1000])
    proxy.reset()
    report = tmp_path / "report.json"
    second = move(move_binary, [*args, f"--report={report}"], run_env)
    assert second.returncode == 0, second.stderr
    status = {f["input"]: f["status"] for f in json.loads(report.read_text())["files"]}
    assert status == {f"s3://{BUCKET}/res-in/a.las": "skipped", f"s3://{BUCKET}/res-in/b.las": "moved"}
    writes = [r for r in proxy.seen(target_has=("res-out/a.las",)) if r.method not in ("GET", "HEAD")]
    assert writes == [], "the skipped output was written again"
    assert {k: get(bucket, k) for k in moved} == moved
    assert_clean(s3, run_env)


def test_several_inputs_to_one_key_is_a_usage_error(move_binary, files, bucket, proxy, run_env):
    done = move(move_binary, [*MOTION, "-o", f"s3://{BUCKET}/usage/one.las", files["a.las"], files["b.las"]],
                run_env)
    assert done.returncode == 2, done.stderr
    assert keys(bucket, "usage/") == []
    assert [r for r in proxy.seen() if r.method not in ("GET", "HEAD")] == []


# --- who you are


@pytest.mark.parametrize("how", ["environment", "session-token", "credentials-file", "config-file",
                                 "s3-endpoint-option"])
def test_credentials_and_endpoint(move_binary, files, bucket, proxy, run_env, tmp_path, how):
    put(bucket, "who/a.las", files["a.las"])
    env = dict(run_env)
    args = [*MOTION]
    if how == "session-token":
        env["AWS_SESSION_TOKEN"] = SESSION_TOKEN
    elif how in ("credentials-file", "config-file"):
        del env["AWS_ACCESS_KEY_ID"], env["AWS_SECRET_ACCESS_KEY"]
        profile = tmp_path / "aws-profiles"
        section = "tv" if how == "credentials-file" else "profile tv"
        profile.write_text(f"[default]\naws_access_key_id = {ACCESS_KEY}\naws_secret_access_key = not-this-one\n"
                           f"[{section}]\naws_access_key_id = {ACCESS_KEY}\naws_secret_access_key = {SECRET_KEY}\n")
        env["AWS_SHARED_CREDENTIALS_FILE" if how == "credentials-file" else "AWS_CONFIG_FILE"] = str(profile)
        env["AWS_PROFILE"] = "tv"
    elif how == "s3-endpoint-option":
        args.append(f"--s3-endpoint={env.pop('AWS_ENDPOINT_URL')}")
    out = tmp_path / "out"
    out.mkdir()
    done = move(move_binary, [*args, "-o", out, f"s3://{BUCKET}/who/a.las"], env)
    assert done.returncode == 0, done.stderr
    ref = reference(move_binary, {"a.las": files["a.las"]}, tmp_path / "ref")
    assert (out / "a.las").read_bytes() == (ref / "a.las").read_bytes()


def test_no_sign_request(move_binary, files, moto, run_env, tmp_path):
    _, client, moto_proxy = moto
    moto_proxy.reset()
    client.put_object(Bucket=BUCKET, Key="anon/a.las", Body=files["a.las"].read_bytes(), ACL="public-read")
    env = dict(run_env, AWS_ENDPOINT_URL=moto_proxy.endpoint)
    del env["AWS_ACCESS_KEY_ID"], env["AWS_SECRET_ACCESS_KEY"]
    out = tmp_path / "out"
    out.mkdir()
    done = move(move_binary, [*MOTION, "--no-sign-request", "-o", out, f"s3://{BUCKET}/anon/a.las"], env)
    assert done.returncode == 0, done.stderr
    assert moto_proxy.seen() and all("authorization" not in r.headers for r in moto_proxy.seen())
    ref = reference(move_binary, {"a.las": files["a.las"]}, tmp_path / "ref")
    assert (out / "a.las").read_bytes() == (ref / "a.las").read_bytes()


# --- refusals: that input refused with the server's reason, the others moved, exit 1

# A CA bundle without the test CA: the machine's, or none at all.
OTHER_CA = "/etc/ssl/certs/ca-certificates.crt" if Path("/etc/ssl/certs/ca-certificates.crt").is_file() else "/dev/null"
# id, input (BUCKET and WEB filled in), environment changes, what the reason must hold (each a pattern: a
# status alone is all the server gives when it answers a HEAD)
REFUSALS = [
    ("missing-object", "s3://{BUCKET}/src/missing.las", {}, ["NoSuchKey|404"]),
    ("missing-bucket", "s3://no-such-bucket/a.las", {}, ["NoSuchBucket|404"]),
    ("wrong-secret", "s3://{BUCKET}/src/a.las", {"AWS_SECRET_ACCESS_KEY": "TvWrongSecret/0000"},
     ["SignatureDoesNotMatch"]),
    ("missing-web-file", "{WEB}/missing.las", {}, ["404"]),
    ("untrusted-certificate", "{WEB}/a.las", {"SSL_CERT_FILE": OTHER_CA, "CURL_CA_BUNDLE": OTHER_CA}, []),
]


@pytest.mark.parametrize("case,source,changes,words", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_input_others_moved(move_binary, files, bucket, s3, proxy, web, run_env, tmp_path, case, source,
                                    changes, words):
    put(bucket, "src/a.las", files["a.las"])
    source = source.format(BUCKET=BUCKET, WEB=web.https)
    out = tmp_path / "out"
    out.mkdir()
    done = move(move_binary, [*MOTION, "-o", out, source, files["b.las"]], dict(run_env, **changes))
    assert done.returncode == 1, done.stderr
    lines = refused_lines(done.stderr)
    assert len(lines) == 1 and lines[0].startswith(f"tessvane-move: {source}: "), done.stderr
    for word in words:
        assert re.search(word, lines[0]), lines[0]
    assert sorted(p.name for p in out.iterdir()) == ["b.las"]
    ref = reference(move_binary, {"b.las": files["b.las"]}, tmp_path / "ref")
    assert (out / "b.las").read_bytes() == (ref / "b.las").read_bytes()
    assert_clean(s3, run_env)


# --- faults: retried, and the object whole and correct

READ = ("GET", (f"/{BUCKET}/src/big.las",))
UPLOAD = ("PUT", ("partNumber=",))
FAULTS = [  # id, fault (method and target), how many requests it hits, more environment
    ("dropped-mid-read", dict(kind="drop", body="response", after=50_000), READ, {}),
    ("dropped-mid-upload", dict(kind="drop", body="request", after=100_000), UPLOAD, {}),
    ("slow-down-reads-x3", dict(kind="slowdown", times=3), READ, {}),
    ("slow-down-uploads-x3", dict(kind="slowdown", times=3), UPLOAD, {}),
    ("internal-error-reads-x2", dict(kind="internal-error", times=2), READ, {}),
    ("stalled-read", dict(kind="stall", body="response", after=50_000), READ,
     {"TESSVANE_STORAGE_TIMEOUT_SECONDS": "1"}),
]


def range_start(request) -> int:
    match = re.match(r"bytes=(\d+)-", request.headers.get("range", "bytes=0-"))
    return int(match.group(1)) if match else 0


@pytest.mark.parametrize("case,fault,where,changes", FAULTS, ids=[f[0] for f in FAULTS])
def test_fault_retried(move_binary, files, bucket, s3, proxy, run_env, tmp_path, case, fault, where, changes):
    put(bucket, "src/big.las", files["big.las"])
    armed = proxy.add(Fault(method=where[0], target_has=where[1], **fault))
    output = f"fault-{case}/big.las"
    done = move(move_binary, [*MOTION, "-o", f"s3://{BUCKET}/{output}", f"s3://{BUCKET}/src/big.las"],
                dict(run_env, **changes))
    assert done.returncode == 0, done.stderr
    assert armed.used == armed.times, f"the fault was met {armed.used} times of {armed.times}"
    ref = tmp_path / "ref.las"
    assert move(move_binary, [*MOTION, "--quiet", "-o", ref, files["big.las"]], None).returncode == 0
    assert get(bucket, output) == ref.read_bytes()
    assert_clean(s3, run_env)
    if case == "dropped-mid-read":  # the read goes on from the byte where it stopped
        reads = proxy.seen(*READ)
        dropped = next(i for i, r in enumerate(reads) if r.fault == "drop")
        resumed = [range_start(r) for r in reads[dropped + 1:]]
        assert range_start(reads[dropped]) + 50_000 in resumed, resumed


FAILED_UPLOADS = [  # id, fault on a's parts, what a's reason must hold
    ("access-denied", dict(kind="access-denied"), "AccessDenied"),
    ("slow-down-forever", dict(kind="slowdown", times=1000), "SlowDown|503"),
]


@pytest.mark.parametrize("case,fault,reason", FAILED_UPLOADS, ids=[f[0] for f in FAILED_UPLOADS])
def test_failed_upload_aborted_others_moved(move_binary, files, bucket, s3, proxy, run_env, tmp_path, case, fault,
                                            reason):
    proxy.add(Fault(method=UPLOAD[0], target_has=(f"failed-{case}/a.las", *UPLOAD[1]), **fault))
    done = move(move_binary, [*MOTION, "-j", "1", "-o", f"s3://{BUCKET}/failed-{case}/", files["a.las"],
                              files["b.las"]], run_env)
    assert done.returncode == 1, done.stderr
    lines = refused_lines(done.stderr)
    assert len(lines) == 1 and lines[0].startswith(f"tessvane-move: {files['a.las']}: "), done.stderr
    assert re.search(reason, lines[0]), lines[0]
    assert keys(bucket, f"failed-{case}/") == [f"failed-{case}/b.las"]
    ref = reference(move_binary, {"b.las": files["b.las"]}, tmp_path / "ref")
    assert get(bucket, f"failed-{case}/b.las") == (ref / "b.las").read_bytes()
    assert_clean(s3, run_env)


def test_object_changed_while_read_is_refused(move_binary, files, moto, run_env, tmp_path):
    server, client, moto_proxy = moto
    moto_proxy.reset()
    put(client, "src/big.las", files["big.las"])
    stall = moto_proxy.add(Fault("stall", method="GET", target_has=(f"/{BUCKET}/src/big.las",), after=50_000))
    out = tmp_path / "out"
    out.mkdir()
    source = f"s3://{BUCKET}/src/big.las"
    with subprocess.Popen([move_binary, *MOTION, "-o", out, source], stderr=subprocess.PIPE, text=True,
                          env=dict(run_env, AWS_ENDPOINT_URL=moto_proxy.endpoint)) as running:
        try:
            assert stall.reached.wait(60), "the read never reached the stall"
            put(client, "src/big.las", files["a.las"])  # replaced while the read waits
            stall.release()  # the connection drops: the read must go on, and finds another object
            stderr = running.communicate(timeout=RUN_SECONDS)[1]
        finally:
            running.kill()
            moto_proxy.reset()
    assert running.returncode == 1, stderr
    lines = refused_lines(stderr)
    assert len(lines) == 1 and lines[0].startswith(f"tessvane-move: {source}: ") and \
        "changed while it was read" in lines[0], stderr
    assert list(out.iterdir()) == []
    assert list(Path(run_env["TMPDIR"]).iterdir()) == []


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_signal_during_upload_aborts_it(move_binary, files, bucket, s3, proxy, run_env, signum):
    stall = proxy.add(Fault("stall", method=UPLOAD[0], target_has=UPLOAD[1], body="request", after=1000))
    key = f"signal-{signum.name}/big.las"
    with subprocess.Popen([move_binary, *MOTION, "-o", f"s3://{BUCKET}/{key}", files["big.las"]],
                          stderr=subprocess.PIPE, text=True, env=run_env) as running:
        try:
            assert stall.reached.wait(60), "the upload never reached the stall"
            running.send_signal(signum)
            stderr = running.communicate(timeout=RUN_SECONDS)[1]
        finally:
            running.kill()
    assert running.returncode == -signum, stderr
    assert get(bucket, key) is None
    assert len(proxy.seen("DELETE", ("uploadId=",))) == 1, "the multipart upload was not aborted"
    assert_clean(s3, run_env)


# --- no secret shown anywhere


def test_url_with_credentials_refused_unshown(move_binary, files, web, run_env, tmp_path):
    password = "TvUrlPassw0rd-Kq7"
    out = tmp_path / "out"
    out.mkdir()
    url = web.https.replace("https://", f"https://tvuser:{password}@") + "/a.las"
    done = move(move_binary, [*MOTION, "-o", out, url], run_env)
    assert done.returncode in (1, 2), done.stderr
    assert list(out.iterdir()) == []
    assert password not in done.stdout + done.stderr, done.stderr


def test_secrets_never_shown(move_binary, files, bucket, proxy, run_env, tmp_path):
    put(bucket, "sec/a.las", files["a.las"])
    wrong = "TvWrongSecret/Zr5Xw2"
    env = dict(run_env, AWS_SESSION_TOKEN=SESSION_TOKEN)
    out = tmp_path / "out"
    out.mkdir()
    shown = []
    runs = [
        ([*MOTION, "--progress", "--verbose", f"--report={tmp_path / 'r1.json'}", "-o", f"s3://{BUCKET}/sec-out/",
          f"s3://{BUCKET}/sec/a.las"], env, 0),
        ([*MOTION, "--progress", f"--report={tmp_path / 'r2.json'}", "-o", out, f"s3://{BUCKET}/sec/missing.las"],
         env, 1),
        ([*MOTION, f"--report={tmp_path / 'r3.json'}", "-o", out, f"s3://{BUCKET}/sec/a.las"],
         dict(env, AWS_SECRET_ACCESS_KEY=wrong), 1),
    ]
    for args, run_env_, status in runs:
        done = move(move_binary, args, run_env_)
        assert done.returncode == status, done.stderr
        shown += [done.stdout, done.stderr]
    shown += [p.read_text() for p in tmp_path.glob("r*.json")]
    # The process list while a move waits on the proxy in the middle of an upload.
    stall = proxy.add(Fault("stall", method=UPLOAD[0], target_has=UPLOAD[1], body="request", after=1000,
                            then="continue"))
    with subprocess.Popen([move_binary, *MOTION, "--progress", "-o", f"s3://{BUCKET}/sec-ps/a.las",
                           f"s3://{BUCKET}/sec/a.las"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=env) as running:
        try:
            assert stall.reached.wait(60), "the upload never reached the stall"
            shown.append(subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout)
            stall.release()
            shown += running.communicate(timeout=RUN_SECONDS)
        finally:
            running.kill()
    assert running.returncode == 0, shown[-1]
    for secret in (SECRET_KEY, SESSION_TOKEN, wrong):
        leaks = [text for text in shown if secret in text]
        assert leaks == [], f"{secret} shown: {leaks[0][:2000]}"
