"""The servers and the fault proxy do what the object storage tests count on,
checked with boto3 and Python's own HTTPS client, without tessvane-move:
s3s-fs refuses a wrong secret and shows open multipart uploads, moto refuses
a read whose If-Match no longer holds, nginx serves ranges over verified TLS,
and the proxy's faults happen where they are scripted."""

from __future__ import annotations

import http.client
import ssl
import threading

import pytest

from conftest import BUCKET, s3_client
from fault_proxy import Fault

BODY = bytes(range(256)) * 400  # 102,400 bytes


def test_s3s_fs_checks_signatures_and_keeps_uploads_visible(s3, bucket, proxy):
    through_proxy = s3_client(proxy.endpoint)
    through_proxy.put_object(Bucket=BUCKET, Key="harness/body", Body=BODY)
    ranged = through_proxy.get_object(Bucket=BUCKET, Key="harness/body", Range="bytes=1000-1999")
    assert ranged["Body"].read() == BODY[1000:2000]
    with pytest.raises(Exception, match="SignatureDoesNotMatch"):
        s3_client(proxy.endpoint, secret="not-the-secret").get_object(Bucket=BUCKET, Key="harness/body")
    upload = through_proxy.create_multipart_upload(Bucket=BUCKET, Key="harness/parts")["UploadId"]
    assert len(s3.open_uploads()) == 1
    part = through_proxy.upload_part(Bucket=BUCKET, Key="harness/parts", UploadId=upload, PartNumber=1, Body=BODY)
    through_proxy.complete_multipart_upload(Bucket=BUCKET, Key="harness/parts", UploadId=upload,
                                            MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": part["ETag"]}]})
    assert s3.open_uploads() == []
    assert bucket.get_object(Bucket=BUCKET, Key="harness/parts")["Body"].read() == BODY
    aborted = through_proxy.create_multipart_upload(Bucket=BUCKET, Key="harness/aborted")["UploadId"]
    through_proxy.abort_multipart_upload(Bucket=BUCKET, Key="harness/aborted", UploadId=aborted)
    assert s3.open_uploads() == []
    # Every request went through with its headers as sent, the Host header the signature covers among them.
    assert [r.status for r in proxy.seen()] == [200, 206, 403, 200, 200, 200, 200, 204]
    assert proxy.seen("GET")[0].headers["range"] == "bytes=1000-1999"
    assert proxy.seen("GET")[0].headers["host"] == f"127.0.0.1:{proxy.port}"


def test_moto_refuses_a_read_whose_if_match_fails(moto):
    _, client, _ = moto
    etag = client.put_object(Bucket=BUCKET, Key="harness/body", Body=BODY)["ETag"]
    assert client.get_object(Bucket=BUCKET, Key="harness/body", Range="bytes=0-9", IfMatch=etag)["Body"].read() == \
        BODY[:10]
    client.put_object(Bucket=BUCKET, Key="harness/body", Body=BODY[:5000])
    with pytest.raises(Exception, match="PreconditionFailed|412"):
        client.get_object(Bucket=BUCKET, Key="harness/body", Range="bytes=10-19", IfMatch=etag)


def https_get(web, path: str, cafile, headers=None) -> tuple[int, bytes]:
    context = ssl.create_default_context(cafile=str(cafile)) if cafile else ssl.create_default_context()
    connection = http.client.HTTPSConnection("127.0.0.1", web.https_port, context=context, timeout=30)
    try:
        connection.request("GET", path, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def test_nginx_serves_ranges_over_verified_tls(web, site):
    (site / "harness.bin").write_bytes(BODY)
    assert https_get(web, "/harness.bin", web.ca, {"Range": "bytes=100-199"}) == (206, BODY[100:200])
    with pytest.raises(ssl.SSLCertVerificationError):
        https_get(web, "/harness.bin", None)


FAULTS = [  # id, fault, what the client gets
    ("drop-response", Fault("drop", method="GET", after=7000), "short"),
    ("slowdown-x2", Fault("slowdown", method="GET", times=2), "slowdown"),
]


@pytest.mark.parametrize("case,fault,outcome", FAULTS, ids=[f[0] for f in FAULTS])
def test_proxy_faults(bucket, proxy, case, fault, outcome):
    bucket.put_object(Bucket=BUCKET, Key="harness/faults", Body=BODY)
    proxy.add(Fault(**{k: v for k, v in vars(fault).items() if k not in ("used", "reached", "released")}))
    client = s3_client(proxy.endpoint)
    if outcome == "short":
        with pytest.raises(Exception):
            client.get_object(Bucket=BUCKET, Key="harness/faults")["Body"].read()
    else:
        for _ in range(2):
            with pytest.raises(Exception, match="SlowDown"):
                client.get_object(Bucket=BUCKET, Key="harness/faults")
    # The fault spent, the next read is whole.
    assert client.get_object(Bucket=BUCKET, Key="harness/faults")["Body"].read() == BODY


def test_proxy_stalls_an_upload_until_released(bucket, proxy):
    stall = proxy.add(Fault("stall", method="PUT", target_has=("harness/stalled",), body="request", after=1000,
                            then="continue"))
    client = s3_client(proxy.endpoint)
    done = threading.Thread(target=client.put_object, kwargs=dict(Bucket=BUCKET, Key="harness/stalled", Body=BODY))
    done.start()
    assert stall.reached.wait(30)
    assert done.is_alive()
    stall.release()
    done.join(30)
    assert bucket.get_object(Bucket=BUCKET, Key="harness/stalled")["Body"].read() == BODY
