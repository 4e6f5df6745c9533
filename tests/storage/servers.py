"""The servers the object storage tests run tessvane-move against, each on a
free loopback port and stopped by its process id on the way out.

The S3 server is s3s-fs (crates.io, pinned in .ci/steps/87-object-storage.sh),
chosen over moto's server mode because it checks every request's SigV4
signature against the secret it was started with (a wrong secret gets 403
SignatureDoesNotMatch; moto checks signatures only in its IAM mode, which
rejects correctly signed ListObjectsV2 requests) and keeps objects as plain
files, so an open multipart upload shows as a file .upload-ID.json in its
folder (it has no ListMultipartUploads). It ignores If-Match on GET, so the
one case that needs a server to refuse a changed object runs against moto's
server mode, which honours If-Match, when moto is installed.

nginx (Debian's) serves a folder over HTTPS with a certificate made here by
openssl (a CA and a server certificate for 127.0.0.1 and localhost), and the
same folder over plain HTTP.
"""

from __future__ import annotations

import contextlib
import os
import shutil
import socket
import subprocess
import time
from pathlib import Path

STARTUP_SECONDS = 30


class CannotStart(Exception):
    """A server could not start on this machine: the tests that need it skip."""


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port: int, process: subprocess.Popen, log: Path) -> None:
    end = time.monotonic() + STARTUP_SECONDS
    while time.monotonic() < end:
        if process.poll() is not None:
            raise CannotStart(f"exited with status {process.returncode}: {log.read_text(errors='replace')[-2000:]}")
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=1):
            return
        time.sleep(0.05)
    raise CannotStart(f"not listening on port {port} after {STARTUP_SECONDS} s")


def stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Server:
    """A started process, its port and its log; stop() ends it."""

    def __init__(self, command: list[str], port: int, log: Path, cwd: Path | None = None):
        self.port = port
        self.log = log
        with open(log, "wb") as out:
            self.process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, cwd=cwd)
        try:
            wait_for_port(port, self.process, log)
        except CannotStart:
            stop(self.process)
            raise

    def stop(self) -> None:
        stop(self.process)


class S3Server(Server):
    """s3s-fs over ROOT: buckets are folders of ROOT, objects files in them."""

    def __init__(self, binary: str, root: Path, access_key: str, secret_key: str, log: Path):
        self.root = root
        self.access_key = access_key
        self.secret_key = secret_key
        root.mkdir(parents=True, exist_ok=True)
        port = free_port()
        super().__init__([binary, "--host", "127.0.0.1", "--port", str(port), "--access-key", access_key,
                          "--secret-key", secret_key, str(root)], port, log)
        self.endpoint = f"http://127.0.0.1:{port}"

    def open_uploads(self) -> list[str]:
        """The multipart uploads begun and neither completed nor aborted."""
        return sorted(p.name for p in self.root.glob(".upload-*.json"))

    def object_path(self, bucket: str, key: str) -> Path:
        return self.root / bucket / key


class MotoServer(Server):
    """moto's server mode: signatures are not checked, If-Match is."""

    def __init__(self, binary: str, log: Path):
        port = free_port()
        super().__init__([binary, "-H", "127.0.0.1", "-p", str(port)], port, log)
        self.endpoint = f"http://127.0.0.1:{port}"


def make_certificates(folder: Path) -> tuple[Path, Path, Path]:
    """A CA, and a server certificate it signed for 127.0.0.1 and localhost:
    (ca.pem, server.pem, server.key)."""
    folder.mkdir(parents=True, exist_ok=True)
    ca_key, ca, key, csr, cert = (folder / n for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    extensions = folder / "server.ext"
    extensions.write_text("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")

    def openssl(*args: str) -> None:
        done = subprocess.run(["openssl", *args], capture_output=True, text=True)
        if done.returncode != 0:
            raise CannotStart(f"openssl {args[0]} failed: {done.stderr}")

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(ca_key), "-out", str(ca),
            "-days", "2", "-subj", "/CN=tessvane test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(csr), "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", str(csr), "-CA", str(ca), "-CAkey", str(ca_key), "-CAcreateserial",
            "-out", str(cert), "-days", "2", "-extfile", str(extensions))
    return ca, cert, key


NGINX_CONF = """\
worker_processes 1;
{user}
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {work}/access.log;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  types {{ application/octet-stream las laz; }}
  server {{
    listen 127.0.0.1:{https_port} ssl;
    listen 127.0.0.1:{http_port};
    server_name localhost;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    root {site};
{locations}
  }}
}}
"""


class Nginx(Server):
    """nginx serving SITE over HTTPS and HTTP; ALIASES maps URL folders
    (/samples/laz/) to folders outside SITE, served in place."""

    def __init__(self, work: Path, site: Path, aliases: dict[str, Path]):
        binary = shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)
        if binary is None:
            raise CannotStart("nginx is not installed (Debian package nginx)")
        work.mkdir(parents=True, exist_ok=True)
        self.ca, cert, key = make_certificates(work / "tls")
        self.https_port, http_port = free_port(), free_port()
        locations = "".join(f"    location {url} {{ alias {folder}/; }}\n" for url, folder in aliases.items())
        conf = work / "nginx.conf"
        # Run as root, the workers would otherwise drop to a user who may not read the site.
        conf.write_text(NGINX_CONF.format(user="user root;" if os.geteuid() == 0 else "", work=work,
                                          https_port=self.https_port, http_port=http_port, cert=cert, key=key,
                                          site=site, locations=locations))
        super().__init__([binary, "-p", str(work), "-c", str(conf), "-e", str(work / "error.log"),
                          "-g", "daemon off;"], self.https_port, work / "nginx.out")
        wait_for_port(http_port, self.process, self.log)
        self.https = f"https://127.0.0.1:{self.https_port}"
        self.http = f"http://127.0.0.1:{http_port}"
