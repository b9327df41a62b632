"""Token validation, user records and API keys against a local identity service.

A throw-away identity service runs on 127.0.0.1 over HTTPS (its certificate comes from a test CA that
this process trusts through REQUESTS_CA_BUNDLE). It serves the cloud key set, the Vantor public key and
the credentials endpoint. The walkthrough validates a cloud token and a Vantor token into claims,
builds users from them, shows the errors of refused tokens (ValueError with a fixed text, or PyJWT's own
jwt.InvalidTokenError of the check that failed), and fetches an API key.

    .venv/bin/python examples/token_security.py
"""
import http.server
import json
import os
import ssl
import tempfile
import threading
import time
from contextlib import contextmanager

import jwt
import trustme
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from orvik_dralk_utils.common.security.apikey_fetcher import ApikeyFetcher, ObjectNotFoundError
from orvik_dralk_utils.common.security.authenticator import Authenticator
from orvik_dralk_utils.common.security.user import User


@contextmanager
def identity_service(routes):
    """HTTPS on 127.0.0.1 answering GETs from `routes` (path -> (status, body bytes)); yields its base
    URL and a per-path request count, with the test CA trusted for the duration."""
    hits = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            hits[self.path] = hits.get(self.path, 0) + 1
            status, body = routes.get(self.path, (404, b"{}"))
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    ca = trustme.CA()
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ca.issue_cert("127.0.0.1").configure_cert(context)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    saved = dict(os.environ)
    with tempfile.TemporaryDirectory() as folder:
        bundle = os.path.join(folder, "ca.pem")
        ca.cert_pem.write_to_path(bundle)
        os.environ["REQUESTS_CA_BUNDLE"] = bundle
        try:
            yield f"https://127.0.0.1:{httpd.server_address[1]}", hits
        finally:
            httpd.shutdown()
            httpd.server_close()
            os.environ.clear()
            os.environ.update(saved)


def walkthrough():
    cloud_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    vantor_key = ec.generate_private_key(ec.SECP256R1())
    jwk = jwt.algorithms.RSAAlgorithm.to_jwk(cloud_key.public_key(), as_dict=True) | {"kid": "2026-01", "alg": "RS256"}
    pem = vantor_key.public_key().public_bytes(serialization.Encoding.PEM,
                                               serialization.PublicFormat.SubjectPublicKeyInfo)
    routes = {
        "/identity/keys": (200, json.dumps([jwk]).encode()),
        "/vantor/publickey": (200, pem),
        "/lumetra/v2/credentials/acc-42?iam_id=IAM-7": (200, json.dumps({"api_key": "demo-key-0001"}).encode()),
    }
    with identity_service(routes) as (base, hits):
        os.environ.update(CLOUD_IAM_PUBLIC_KEYS_URL=base + "/identity/keys",
                          VANTOR_IAM_PUBLIC_KEYS_URL=base + "/vantor/publickey", GATEWAY_URL=base)

        os.environ["ENABLE_VANTOR"] = "false"
        exp = int(time.time()) + 600
        claims = {"iam_id": "IAM-7", "sub": "ann@example.org", "account": {"bss": "acc-42"}, "exp": exp}
        token = jwt.encode(claims, cloud_key, algorithm="RS256", headers={"kid": "2026-01"})
        for _ in range(3):
            user = User(Authenticator(f"Bearer {token}").authenticate())
        print(f"cloud user: iam_id={user.iam_id} email={user.email} account={user.bss_account_id}"
              f" service={user.is_service_id}; key set downloads for 3 validations: {hits['/identity/keys']}")
        expired = jwt.encode(dict(claims, exp=int(time.time()) - 1), cloud_key, algorithm="RS256",
                             headers={"kid": "2026-01"})
        shared_secret = jwt.encode(claims, "not-a-key", algorithm="HS256", headers={"kid": "2026-01"})
        other_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        signed = lambda payload, key=cloud_key: jwt.encode(payload, key, algorithm="RS256", headers={"kid": "2026-01"})
        head, body, signature = token.split(".")
        tampered = ".".join([head, body[:-2] + ("AA" if body[-2:] != "AA" else "BB"), signature])
        refused = (
            ("expired", f"Bearer {expired}"),
            ("HS256", f"Bearer {shared_secret}"),
            ("no scheme word", f"Token {token}"),
            ("tampered", f"Bearer {tampered}"),
            ("wrong key", f"Bearer {signed(claims, other_key)}"),
            ("audience", f"Bearer {signed(dict(claims, aud='another-service'))}"),
            ("not yet valid", f"Bearer {signed(dict(claims, nbf=int(time.time()) + 600))}"),
        )
        for label, bad in refused:
            # A refused token raises ValueError with a fixed text, or PyJWT's own error of the check that
            # failed (every one a jwt.InvalidTokenError): a service refuses the request on either.
            try:
                Authenticator(bad).authenticate()
            except (ValueError, jwt.InvalidTokenError) as error:
                print(f"refused ({label}): {type(error).__name__}: {error}")

        os.environ["ENABLE_VANTOR"] = "true"
        vantor_token = jwt.encode({"username": "Ben", "email": "ben@example.org", "sub": "ben", "uid": "u-9",
                                   "exp": exp}, vantor_key, algorithm="ES256")
        user = User(Authenticator(f"Bearer {vantor_token}").authenticate())
        print(f"vantor user: iam_id={user.iam_id} name={user.name} account={user.bss_account_id}")

        api_key = ApikeyFetcher(token, "acc-42", "IAM-7").get_apikey()
        print(f"api key fetched: {len(api_key)} characters")
        try:
            ApikeyFetcher(token, "acc-42", "someone-else").get_apikey()
        except ObjectNotFoundError as error:
            print(f"other user: {error}")


if __name__ == "__main__":
    walkthrough()
