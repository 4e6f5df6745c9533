"""Fixtures of the object storage tests: the built commands (BUILD_DIR,
default build), the servers of servers.py with the fault proxy in front of
the S3 one, the LAS, LAZ and COPC files the tests move, and a clean
environment for each run of tessvane-move.

The S3 server is s3s-fs: S3S_FS names its binary, else s3s-fs on PATH.
moto's server (MOTO_SERVER, else moto_server on PATH) serves the one case
that needs If-Match honoured on GET. Tests whose server cannot start skip,
saying why; so does everything when tessvane-move has no object storage.
"""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from fault_proxy import FaultProxy
from servers import CannotStart, MotoServer, Nginx, S3Server

ACCESS_KEY = "TVTESTKEY0000STORAGE"
# Distinctive, so that the secret test finds them wherever they leak.
SECRET_KEY = "TvSecret/q8Zx3+Wm5Kp2Lr7Nd4Hb6Jc9"
SESSION_TOKEN = "TvSessionToken+Yq2Vn8Gt5Rw1Ux7Ea3"
BUCKET = "tessvane"
MOTION = ["-r", "30", "-c", "1000,2000", "-t", "10,-20,0.5"]

# What a run of tessvane-move must not see from the machine's environment.
DROPPED_VARIABLES = ("CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "REQUESTS_CA_BUNDLE", "HTTP_PROXY",
                     "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY")


def build_dir() -> Path:
    return Path(os.environ.get("BUILD_DIR", "build")).resolve()


@pytest.fixture(scope="session")
def move_binary() -> Path:
    move = build_dir() / "tessvane-move"
    if not os.access(move, os.X_OK):
        pytest.skip(f"{move} is not built (BUILD_DIR names the build folder)")
    usage = subprocess.run([move, "--help"], capture_output=True, text=True).stdout
    if "--s3-endpoint" not in usage:
        pytest.skip(f"{move} has no object storage (its --help names no --s3-endpoint)")
    return move


@pytest.fixture(scope="session")
def mklas() -> Path:
    path = build_dir() / "mklas"
    if not os.access(path, os.X_OK):
        pytest.skip(f"{path} is not built")
    return path


def tool(variable: str, name: str) -> str:
    found = os.environ.get(variable) or shutil.which(name)
    if not found:
        pytest.skip(f"no {name}: set {variable} or put it on PATH (.ci/steps/87-object-storage.sh installs it)")
    return found


@pytest.fixture(scope="session")
def s3(tmp_path_factory):
    work = tmp_path_factory.mktemp("s3s")
    try:
        server = S3Server(tool("S3S_FS", "s3s-fs"), work / "root", ACCESS_KEY, SECRET_KEY, work / "s3s-fs.log")
    except CannotStart as e:
        pytest.skip(f"s3s-fs cannot start: {e}")
    yield server
    server.stop()


@pytest.fixture(scope="session")
def s3_proxy(s3):
    proxy = FaultProxy(s3.port)
    yield proxy
    proxy.stop()


@pytest.fixture
def proxy(s3_proxy):
    """The proxy in front of s3s-fs, with no fault and an empty record."""
    s3_proxy.reset()
    yield s3_proxy
    s3_proxy.reset()


def s3_client(endpoint: str, secret: str = SECRET_KEY):
    boto3 = pytest.importorskip("boto3")
    from botocore.config import Config

    return boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1", aws_access_key_id=ACCESS_KEY,
                        aws_secret_access_key=secret,
                        config=Config(s3={"addressing_style": "path"}, request_checksum_calculation="when_required",
                                      response_checksum_validation="when_required", retries={"total_max_attempts": 1}))


@pytest.fixture(scope="session")
def bucket(s3):
    """A client straight to s3s-fs (never through the proxy) and its bucket."""
    client = s3_client(s3.endpoint)
    client.create_bucket(Bucket=BUCKET)
    return client


@pytest.fixture(scope="session")
def moto(tmp_path_factory):
    work = tmp_path_factory.mktemp("moto")
    try:
        server = MotoServer(tool("MOTO_SERVER", "moto_server"), work / "moto.log")
    except CannotStart as e:
        pytest.skip(f"moto's server cannot start: {e}")
    client = s3_client(server.endpoint)
    client.create_bucket(Bucket=BUCKET)
    proxy = FaultProxy(server.port)
    yield server, client, proxy
    proxy.stop()
    server.stop()


@pytest.fixture(scope="session")
def site(tmp_path_factory) -> Path:
    """The folder nginx serves at /."""
    return tmp_path_factory.mktemp("site")


@pytest.fixture(scope="session")
def files(tmp_path_factory, mklas, move_binary, site) -> dict[str, Path]:
    """Small fixtures by name: LAS of several versions and formats, LAZ and
    COPC made from them by local moves, and big.las for the fault cases; each
    also served by nginx at /NAME."""
    folder = tmp_path_factory.mktemp("files")
    made = {}
    for name, records, point_format, minor in [("a.las", 3000, 3, 2), ("b.las", 2000, 1, 2), ("c.las", 2500, 6, 4),
                                               ("d.las", 1000, 7, 4), ("big.las", 40000, 3, 2)]:
        subprocess.run([mklas, folder / name, str(records), str(point_format), str(minor)], check=True,
                       capture_output=True)
        made[name] = folder / name
    for source, target, form in [("b.las", "b.laz", "laz"), ("c.las", "c.laz", "laz"),
                                 ("d.las", "d.copc.laz", "copc")]:
        subprocess.run([move_binary, f"--to={form}", "--quiet", "-o", folder / target, folder / source],
                       check=True, capture_output=True, env=clean_env())
        made[target] = folder / target
    for name, path in made.items():
        shutil.copyfile(path, site / name)
    return made


SAMPLES = {"LAZ_SAMPLE_DIR": "/samples/laz/", "COPC_SAMPLE_DIR": "/samples/copc/"}


@pytest.fixture(scope="session")
def web(tmp_path_factory, site):
    """nginx serving SITE at / and the sample folders named by LAZ_SAMPLE_DIR
    and COPC_SAMPLE_DIR (in place) at /samples/laz/ and /samples/copc/, over
    HTTPS and HTTP."""
    work = tmp_path_factory.mktemp("nginx")
    aliases = {url: Path(os.environ[var]).resolve() for var, url in SAMPLES.items()
               if os.environ.get(var) and Path(os.environ[var]).is_dir()}
    try:
        server = Nginx(work, site, aliases)
    except CannotStart as e:
        pytest.skip(f"nginx cannot start: {e}")
    yield server
    server.stop()


def clean_env(**extra: str) -> dict[str, str]:
    """The environment without the machine's credentials, CA bundles,
    proxies and storage settings, plus EXTRA."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("AWS_", "TESSVANE_STORAGE_")) and k.upper() not in DROPPED_VARIABLES}
    env.update(extra)
    return env


@pytest.fixture
def run_env(tmp_path, s3_proxy, web, files):
    """The environment of a move against the S3 server through the proxy and
    nginx with its CA: the keys in the environment, short retries, and its own
    TMPDIR and HOME (no ~/.aws of the machine's)."""
    (tmp_path / "tmp").mkdir()
    (tmp_path / "home").mkdir()
    return clean_env(AWS_ACCESS_KEY_ID=ACCESS_KEY, AWS_SECRET_ACCESS_KEY=SECRET_KEY,
                     AWS_ENDPOINT_URL=s3_proxy.endpoint, SSL_CERT_FILE=str(web.ca), CURL_CA_BUNDLE=str(web.ca),
                     TESSVANE_STORAGE_RETRY_MS="10", TMPDIR=str(tmp_path / "tmp"), HOME=str(tmp_path / "home"))
