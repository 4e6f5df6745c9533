"""An HTTP/1.1 proxy put in front of the S3 server, with faults a test
scripts: answer 503 SlowDown (the XML body S3 gives) to the next K requests,
drop the connection after N bytes of a request body (mid-upload) or of a
response body (mid-read), or stall there until the test releases it (then
drop or go on). Every request is recorded: method, target, headers, status.

It forwards each request as the client sent it, the Host header included
(SigV4 signs it), and the Range, If-Match and signing headers untouched; it
only counts bytes. It runs in threads of the test process: one per client
connection, each with its own connection to the server.
"""

from __future__ import annotations

import socket
import threading
from dataclasses import dataclass, field

# What S3 answers, by fault kind: the status line and the XML body.
ANSWERS = {
    "slowdown": (b"503 Slow Down", b"SlowDown", b"Please reduce your request rate."),
    "internal-error": (b"500 Internal Server Error", b"InternalError",
                       b"We encountered an internal error. Please try again."),
    "access-denied": (b"403 Forbidden", b"AccessDenied", b"Access Denied"),
}


@dataclass
class Fault:
    """kind: "slowdown", "internal-error" or "access-denied" (answered here
    as S3 does, never forwarded), "drop" or "stall".
    A request matches when its method is METHOD (any when None), its target
    (path and query) holds every string of TARGET_HAS, and it has the header
    HEADER (any when None); the first TIMES matching requests get the fault.
    BODY ("request" or "response") and AFTER say where a drop or stall
    happens: after that many bytes of that body. A stall waits for release(),
    then drops (THEN="drop") or goes on (THEN="continue")."""

    kind: str
    method: str | None = None
    target_has: tuple[str, ...] = ()
    header: str | None = None
    body: str = "response"
    after: int = 0
    times: int = 1
    then: str = "drop"
    used: int = 0
    reached: threading.Event = field(default_factory=threading.Event)
    released: threading.Event = field(default_factory=threading.Event)

    def matches(self, method: str, target: str, headers: dict[str, str]) -> bool:
        return (self.used < self.times and (self.method is None or self.method == method)
                and all(s in target for s in self.target_has)
                and (self.header is None or self.header.lower() in headers))

    def release(self) -> None:
        self.released.set()


@dataclass
class Request:
    method: str
    target: str
    headers: dict[str, str]
    status: int | None = None
    fault: str | None = None


class Dropped(Exception):
    pass


def read_head(reader) -> bytes | None:
    """The request or status line and headers, up to the empty line; None at
    the end of the stream before any byte."""
    lines = []
    while True:
        line = reader.readline(65536)
        if not line:
            if lines:
                raise Dropped()
            return None
        lines.append(line)
        if line in (b"\r\n", b"\n"):
            return b"".join(lines)


def parse_head(head: bytes) -> tuple[str, dict[str, str]]:
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return lines[0], headers


class FaultProxy:
    def __init__(self, upstream_port: int):
        self.upstream_port = upstream_port
        self.faults: list[Fault] = []
        self.requests: list[Request] = []
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.endpoint = f"http://127.0.0.1:{self.port}"
        self.sockets: set[socket.socket] = set()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    # --- what tests call
    def add(self, fault: Fault) -> Fault:
        with self.lock:
            self.faults.append(fault)
        return fault

    def reset(self) -> None:
        """No fault left, stalls released, the record emptied."""
        with self.lock:
            for fault in self.faults:
                fault.release()
            self.faults.clear()
            self.requests.clear()

    def seen(self, method: str | None = None, target_has: tuple[str, ...] = ()) -> list[Request]:
        with self.lock:
            return [r for r in self.requests
                    if (method is None or r.method == method) and all(s in r.target for s in target_has)]

    def stop(self) -> None:
        self.stopping.set()
        self.reset()
        self.listener.close()
        with self.lock:
            for s in list(self.sockets):
                self.close(s)
        self.thread.join(timeout=5)

    # --- the proxy itself
    def accept(self) -> None:
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.sockets.add(client)
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    @staticmethod
    def close(s: socket.socket) -> None:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()

    def fault_for(self, method: str, target: str, headers: dict[str, str]) -> Fault | None:
        with self.lock:
            for fault in self.faults:
                if fault.matches(method, target, headers):
                    fault.used += 1
                    return fault
        return None

    def serve(self, client: socket.socket) -> None:
        upstream = None
        client_in = client.makefile("rb")
        try:
            while True:
                head = read_head(client_in)
                if head is None:
                    return
                request_line, headers = parse_head(head)
                method, target = request_line.split(" ")[:2]
                record = Request(method, target, headers)
                fault = self.fault_for(method, target, headers)
                with self.lock:
                    self.requests.append(record)
                if fault is not None and fault.kind in ANSWERS:
                    status, code, message = ANSWERS[fault.kind]
                    record.fault, record.status = fault.kind, int(status[:3])
                    body = (b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
                            b"<RequestId>tessvane-proxy</RequestId></Error>" % (code, message))
                    client.sendall(b"HTTP/1.1 %s\r\nContent-Type: application/xml\r\nContent-Length: %d\r\n"
                                   b"Connection: close\r\n\r\n" % (status, len(body)) + body)
                    return
                if upstream is None:
                    upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
                    with self.lock:
                        self.sockets.add(upstream)
                    upstream_in = upstream.makefile("rb")
                upstream.sendall(head)
                response_head = None
                if headers.get("expect", "").lower() == "100-continue":
                    response_head = read_head(upstream_in)
                    if response_head is None:
                        raise Dropped()
                    if response_head.split(b" ")[1] == b"100":
                        client.sendall(response_head)
                        response_head = None
                    else:  # refused before the body: the client sends none, the connection ends
                        self.relay_response(upstream_in, client, method, response_head, record, None)
                        return
                request_fault = fault if fault is not None and fault.body == "request" else None
                self.pump_body(client_in, upstream, headers, request_fault, record)
                while response_head is None or response_head.split(b" ")[1].startswith(b"1"):
                    response_head = read_head(upstream_in)
                    if response_head is None:
                        raise Dropped()
                    if response_head.split(b" ")[1].startswith(b"1"):
                        client.sendall(response_head)
                response_fault = fault if fault is not None and fault.body == "response" else None
                if not self.relay_response(upstream_in, client, method, response_head, record, response_fault):
                    return
        except (Dropped, OSError, ValueError, IndexError):
            return
        finally:
            with self.lock:
                for s in (client, upstream):
                    if s is not None:
                        self.sockets.discard(s)
                        self.close(s)

    def relay_response(self, upstream_in, client, method, head, record, fault) -> bool:
        """Sends the response on; False when the connection must end."""
        status_line, headers = parse_head(head)
        record.status = int(status_line.split(" ")[1])
        client.sendall(head)
        if method == "HEAD" or record.status in (204, 304):
            return headers.get("connection", "").lower() != "close"
        whole = self.pump_body(upstream_in, client, headers, fault, record, until_close=True)
        return whole and headers.get("connection", "").lower() != "close"

    def pump_body(self, reader, out: socket.socket, headers: dict[str, str], fault: Fault | None,
                  record: Request, until_close: bool = False) -> bool:
        """Forwards one body (by Content-Length, chunked, or to the end of the
        stream when UNTIL_CLOSE and neither is given) and applies FAULT in it;
        a fault the body was too short to reach waits for the next request.
        False when the body ran to the end of the stream."""
        counter = ByteGate(out, fault, self.stopping, record)
        whole = self.forward(reader, counter, headers, until_close)
        if counter.fault is not None:
            with self.lock:
                counter.fault.used -= 1
        return whole

    @staticmethod
    def forward(reader, counter: ByteGate, headers: dict[str, str], until_close: bool) -> bool:
        if "chunked" in headers.get("transfer-encoding", "").lower():
            while True:
                size_line = reader.readline(65536)
                if not size_line:
                    raise Dropped()
                counter.send(size_line)
                size = int(size_line.split(b";")[0].strip(), 16)
                if size == 0:
                    while True:  # trailers, then the empty line
                        line = reader.readline(65536)
                        if not line:
                            raise Dropped()
                        counter.send(line)
                        if line in (b"\r\n", b"\n"):
                            return True
                counter.copy(reader, size + 2)
        if "content-length" in headers:
            counter.copy(reader, int(headers["content-length"]))
            return True
        if until_close:
            counter.copy(reader, None)
            return False
        return True


class ByteGate:
    """Sends bytes on, and drops or stalls the connection at the fault's byte."""

    def __init__(self, out: socket.socket, fault: Fault | None, stopping: threading.Event, record: Request):
        self.out = out
        self.record = record
        self.fault = fault
        self.stopping = stopping
        self.sent = 0

    def hit(self) -> None:
        fault = self.fault
        if fault is None or self.sent < fault.after:
            return
        self.fault = None
        self.record.fault = fault.kind
        fault.reached.set()
        if fault.kind == "stall":
            while not fault.released.wait(0.05):
                if self.stopping.is_set():
                    raise Dropped()
            if fault.then == "continue":
                return
        raise Dropped()

    def send(self, data: bytes) -> None:
        if self.fault is not None and self.sent + len(data) >= self.fault.after:
            cut = self.fault.after - self.sent
            self.out.sendall(data[:cut])
            self.sent += cut
            data = data[cut:]
            self.hit()
        if data:
            self.out.sendall(data)
            self.sent += len(data)

    def copy(self, reader, length: int | None) -> None:
        while length is None or length > 0:
            data = reader.read1(65536 if length is None else min(length, 65536))
            if not data:
                if length is None:
                    return
                raise Dropped()
            self.send(data)
            if length is not None:
                length -= len(data)
