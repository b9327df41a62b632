"""Real parts for the token and credentials tests: a test CA, a loopback HTTPS server that serves key
sets, PEM keys and credentials and counts every request, a plain HTTP one, and real RSA and EC key
pairs."""
import collections
import functools
import http.server
import json
import socket
import ssl
import threading
import time

import jwt
import pytest
import requests
import trustme
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from orvik_dralk_utils.common.security import authenticator
from orvik_dralk_utils.joblib.utils.rest_util import RestUtil


class LoopbackServer:
    """HTTP on 127.0.0.1, over TLS when given an SSL context. Each route is a full request path (query
    included) with a status, a body and extra headers; unknown paths answer 404. A route may send its
    head or its body in timed pieces, or the body without a length (ended by closing the connection). `hits` counts requests
    per path, `seen` keeps (path, headers)."""

    def __init__(self, ssl_context=None):
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with owner._lock:
                    owner.hits[self.path] += 1
                    owner.seen.append((self.path, dict(self.headers)))
                    route = owner.routes.get(self.path, _Route(404, b"{}"))
                time.sleep(route.delay)
                if route.head_pace is not None:
                    self._trickle_head(route)
                    return
                self.send_response(route.status)
                self.send_header("Content-Type", route.content_type)
                for name, value in route.headers.items():
                    self.send_header(name, value)
                if route.with_length:
                    self.send_header("Content-Length", str(len(route.body)))
                else:
                    self.send_header("Connection", "close")
                    self.close_connection = True
                self.end_headers()
                try:
                    if route.pace is None:
                        self.wfile.write(route.body)
                        return
                    pieces, interval = route.pace
                    step = max(1, -(-len(route.body) // pieces))
                    for start in range(0, len(route.body), step):
                        self.wfile.write(route.body[start:start + step])
                        time.sleep(interval)
                except OSError:  # the client gave up
                    self.close_connection = True

            def _trickle_head(self, route):
                """Sends the status line and the headers in timed pieces, then the body at once."""
                head = [f"HTTP/1.1 {route.status} Slow", f"Content-Type: {route.content_type}",
                        f"Content-Length: {len(route.body)}", "", ""]
                data = "\r\n".join(head).encode()
                pieces, interval = route.head_pace
                step = max(1, -(-len(data) // pieces))
                try:
                    for start in range(0, len(data), step):
                        self.wfile.write(data[start:start + step])
                        self.wfile.flush()
                        time.sleep(interval)
                    self.wfile.write(route.body)
                except OSError:  # the client gave up
                    pass
                self.close_connection = True

            def log_message(self, *args):
                pass

        self._lock = threading.Lock()
        self.routes = {}
        self.hits = collections.Counter()
        self.seen = []
        self.scheme = "http" if ssl_context is None else "https"
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        if ssl_context is not None:
            self.httpd.socket = ssl_context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def url(self, path):
        return f"{self.scheme}://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def serve(self, path, body, status=200, content_type="application/json", headers=None, pace=None,
              with_length=True, delay=0, head_pace=None):
        """Answer GET `path` after `delay` seconds; `pace` = (pieces, seconds between them) trickles the
        body, `head_pace` the status line and headers."""
        if not isinstance(body, bytes):
            body = json.dumps(body).encode()
        with self._lock:
            self.routes[path] = _Route(status, body, content_type, dict(headers or {}), pace, with_length, delay,
                                       head_pace)
        return self.url(path)

    def redirect(self, path, location, status=302):
        return self.serve(path, b"", status=status, headers={"Location": location})

    def reset(self):
        with self._lock:
            self.routes.clear()
            self.hits.clear()
            self.seen.clear()


class _Route:
    def __init__(self, status, body, content_type="application/json", headers=None, pace=None, with_length=True,
                 delay=0, head_pace=None):
        self.status, self.body, self.content_type = status, body, content_type
        self.headers, self.pace, self.with_length, self.delay = headers or {}, pace, with_length, delay
        self.head_pace = head_pace


@pytest.fixture(scope="session")
def test_ca():
    return trustme.CA()


@pytest.fixture(scope="session")
def ca_bundle(test_ca, tmp_path_factory):
    path = tmp_path_factory.mktemp("trust") / "test-ca.pem"
    test_ca.cert_pem.write_to_path(str(path))
    return str(path)


@pytest.fixture(scope="session")
def _loopback(test_ca):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    test_ca.issue_cert("127.0.0.1", "localhost").configure_cert(context)
    server = LoopbackServer(context)
    server.thread.start()
    yield server
    server.httpd.shutdown()
    server.httpd.server_close()


@pytest.fixture(scope="session")
def _plain_loopback():
    server = LoopbackServer()
    server.thread.start()
    yield server
    server.httpd.shutdown()
    server.httpd.server_close()


@pytest.fixture
def mute_listener():
    """A loopback TCP port whose connections complete (the kernel's backlog takes them) but are never
    accepted: a server that says nothing, not even its part of a TLS handshake."""
    listener = socket.create_server(("127.0.0.1", 0), backlog=16)
    yield listener.getsockname()[1]
    listener.close()


@pytest.fixture
def plain_server(_plain_loopback):
    """A loopback server speaking plain HTTP, as a party on the path would answer."""
    _plain_loopback.reset()
    yield _plain_loopback
    _plain_loopback.reset()


@pytest.fixture
def untrusted_server(_loopback, monkeypatch):
    """The loopback server while the client trusts only the standard bundle, not the test CA."""
    monkeypatch.delenv("REQUESTS_CA_BUNDLE", raising=False)
    monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
    _loopback.reset()
    yield _loopback
    _loopback.reset()


@pytest.fixture
def server(untrusted_server, ca_bundle, monkeypatch):
    """The loopback server, its test CA trusted through REQUESTS_CA_BUNDLE."""
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", ca_bundle)
    return untrusted_server


class GetOnlyClient:
    """A deployment's HTTP client that is no session: it offers `get` alone and hands its arguments on."""

    def __init__(self, send):
        self._send = send

    def get(self, *args, **kwargs):
        return self._send(*args, **kwargs)


# The clients RestUtil may hand out: name -> what wraps the session the stand-in builds (None keeps it).
CLIENT_FORMS = {
    "session": None,
    "get-only over a session": lambda session: GetOnlyClient(session.get),
    "get-only over requests.get": lambda session: GetOnlyClient(
        functools.partial(requests.get, verify=session.verify)),
}


@pytest.fixture(params=list(CLIENT_FORMS))
def client_form(request, monkeypatch):
    """RestUtil's clients in each form a deployment may give them: its own session, or an object that
    offers get alone."""
    wrap = CLIENT_FORMS[request.param]
    if wrap is not None:
        with_retry, plain = RestUtil.request_with_retry.__func__, RestUtil.request.__func__
        monkeypatch.setattr(RestUtil, "request_with_retry",
                            classmethod(lambda cls, verify_ssl=True: wrap(with_retry(cls, verify_ssl=verify_ssl))))
        monkeypatch.setattr(RestUtil, "request", classmethod(lambda cls: wrap(plain(cls))))
    return request.param


@pytest.fixture
def hookless_client(monkeypatch):
    """RestUtil's clients as a deployment's own that follows every redirect itself and hands no hooks on: a
    plain hop is then requested, and only the response it brought can be refused."""
    def without_hooks(session):
        return GetOnlyClient(lambda *args, hooks=None, **kwargs: session.get(*args, **kwargs))

    with_retry, plain = RestUtil.request_with_retry.__func__, RestUtil.request.__func__
    monkeypatch.setattr(RestUtil, "request_with_retry",
                        classmethod(lambda cls, verify_ssl=True: without_hooks(with_retry(cls, verify_ssl=verify_ssl))))
    monkeypatch.setattr(RestUtil, "request", classmethod(lambda cls: without_hooks(plain(cls))))


@pytest.fixture(autouse=True)
def empty_key_caches():
    for fetcher in (authenticator.get_cloud_pubkey, authenticator.get_vantor_pubkey):
        fetcher.cache.clear()
    yield
    for fetcher in (authenticator.get_cloud_pubkey, authenticator.get_vantor_pubkey):
        fetcher.cache.clear()


@pytest.fixture(scope="session")
def rsa_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


@pytest.fixture(scope="session")
def other_rsa_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


@pytest.fixture(scope="session")
def ec_key():
    return ec.generate_private_key(ec.SECP256R1())


def public_pem(private_key):
    return (
        private_key.public_key()
        .public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
        .decode()
    )


def rsa_jwk(private_key, kid, alg="RS256"):
    key = jwt.algorithms.RSAAlgorithm.to_jwk(private_key.public_key(), as_dict=True)
    key["kid"] = kid
    if alg is not None:
        key["alg"] = alg
    return key


def sign(claims, private_key, algorithm="RS256", kid="key-1", **headers):
    if kid is not None:
        headers["kid"] = kid
    return jwt.encode(claims, private_key, algorithm=algorithm, headers=headers)


def in_an_hour():
    return int(time.time()) + 3600


@pytest.fixture(scope="session")
def kit():
    """Helpers to sign tokens and publish keys: sign, rsa_jwk, public_pem, in_an_hour."""
    import types

    return types.SimpleNamespace(sign=sign, rsa_jwk=rsa_jwk, public_pem=public_pem, in_an_hour=in_an_hour)
