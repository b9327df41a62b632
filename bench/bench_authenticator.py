"""Benchmark of token validation with a warm key cache against plain `jwt.decode` with the same key
object (bench/reference/jwt_decode.py).

One token validated over and over, on 1 and 8 threads: cloud tokens (RS256; the cloud key set holds
RSA keys) and Vantor tokens (RS256 and ES256, key as PEM text). The cases "per request" build a new
Authenticator from the bearer value for every call, as a service does; the others validate with one
object. Each case first checks that both give the same claims, then prints the median throughput of
interleaved rounds of ours and of the plain reference, the ratio ours/plain (aim >= 0.85 per request)
and the load average. Last, the key downloads counted on the loopback server for 1,000 distinct tokens
of each flavour. Throughput is counted per CPU second of this process (see `throughput`).

Run with the staged build on the path:
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_authenticator.py [--quick | --smallest]

--smallest runs every case once with a few calls and 10 distinct tokens: it shows that the benchmark runs
to its end, its equal-results checks included; its figures mean nothing.
"""
import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import trustme  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec, rsa  # noqa: E402

from bench.measure import report_load  # noqa: E402
from bench.reference.jwt_decode import cloud_claims, vantor_claims  # noqa: E402
from orvik_dralk_utils.common.security import authenticator  # noqa: E402
from tests.security.conftest import LoopbackServer, in_an_hour, public_pem, rsa_jwk, sign  # noqa: E402


def start_server():
    import ssl

    ca = trustme.CA()
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ca.issue_cert("127.0.0.1").configure_cert(context)
    bundle = tempfile.NamedTemporaryFile("wb", suffix=".pem", delete=False)
    bundle.write(ca.cert_pem.bytes())
    bundle.close()
    os.environ["REQUESTS_CA_BUNDLE"] = bundle.name
    server = LoopbackServer(context)
    server.thread.start()
    return server


def throughput(call, threads, calls):
    """Calls per CPU second of this process for `calls` calls spread over `threads` threads. CPU time
    rather than wall time: the machine is shared, and other processes' load would otherwise swamp a
    difference of a few microseconds per call."""
    per_thread = calls // threads
    start = threading.Barrier(threads + 1)

    def work():
        start.wait()
        for _ in range(per_thread):
            call()

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for w in workers:
        w.start()
    start.wait()
    t0 = time.process_time()
    for w in workers:
        w.join()
    return per_thread * threads / (time.process_time() - t0)


def compare(name, ours, plain, rounds, calls):
    assert ours() == plain(), name
    for threads in (1, 8):
        a, b = [], []
        n = calls * threads // 2  # enough calls per thread that starting the threads does not count
        for r in range(rounds):
            # Alternate which goes first, so a burst of load elsewhere hits both alike.
            if r % 2:
                b.append(throughput(plain, threads, n))
                a.append(throughput(ours, threads, n))
            else:
                a.append(throughput(ours, threads, n))
                b.append(throughput(plain, threads, n))
        ma, mb = statistics.median(a), statistics.median(b)
        load = " ".join(f"{x:.1f}" for x in os.getloadavg())
        print(f"{name:<48} threads={threads}  ours {ma:7.0f}/cpu-s  plain {mb:7.0f}/cpu-s  ratio {ma / mb:.3f}"
              f"  load {load}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--smallest", action="store_true", help="every case once, with few calls and tokens")
    args = parser.parse_args()
    rounds, calls = (1, 16) if args.smallest else (3, 400) if args.quick else (21, 2000)
    distinct = 10 if args.smallest else 1000
    report_load("start")

    server = start_server()
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ec_key = ec.generate_private_key(ec.SECP256R1())
    keys_url = server.serve("/keys", [rsa_jwk(rsa_key, "key-1")])
    os.environ["ENABLE_VANTOR"] = "false"
    os.environ["CLOUD_IAM_PUBLIC_KEYS_URL"] = keys_url

    # Cloud, RS256.
    claims = {"iam_id": "IAM-1", "sub": "ann", "account": {"bss": "acc"}, "exp": in_an_hour()}
    token = sign(claims, rsa_key)
    bearer = f"Bearer {token}"
    auth = authenticator.Authenticator(bearer)
    validator = authenticator.CloudTokenAuthenticator(token, keys_url)
    key = authenticator.get_cloud_pubkey(token, keys_url)
    compare("cloud RS256 per request", lambda: authenticator.Authenticator(bearer).authenticate(),
            lambda: cloud_claims(token, key), rounds, calls)
    compare("cloud RS256 Authenticator.authenticate", auth.authenticate, lambda: cloud_claims(token, key),
            rounds, calls)
    compare("cloud RS256 CloudTokenAuthenticator.validate", validator.validate, lambda: cloud_claims(token, key),
            rounds, calls)

    # Vantor, RS256 and ES256: the key is PEM text, which PyJWT loads at every decode in both.
    os.environ["ENABLE_VANTOR"] = "true"
    for algorithm, private in (("RS256", rsa_key), ("ES256", ec_key)):
        pem_url = server.serve(f"/pem-{algorithm}", public_pem(private).encode(), content_type="text/plain")
        os.environ["VANTOR_IAM_PUBLIC_KEYS_URL"] = pem_url
        payload = {"username": "Ann", "email": "a@x", "sub": "ann", "uid": "u-1", "iat": 1, "exp": in_an_hour()}
        vtoken = sign(payload, private, algorithm=algorithm, kid=None)
        vbearer = f"Bearer {vtoken}"
        pem = authenticator.get_vantor_pubkey(pem_url)
        compare(f"vantor {algorithm} per request", lambda b=vbearer: authenticator.Authenticator(b).authenticate(),
                lambda t=vtoken, k=pem: vantor_claims(t, k), rounds, calls)

    # Downloads for `distinct` tokens, validated twice each.
    for fetcher in (authenticator.get_cloud_pubkey, authenticator.get_vantor_pubkey):
        fetcher.cache.clear()
    server.hits.clear()
    os.environ["ENABLE_VANTOR"] = "false"
    cloud_tokens = [sign({"n": n, "exp": in_an_hour()}, rsa_key) for n in range(distinct)]
    for _ in range(2):
        for t in cloud_tokens:
            authenticator.Authenticator(f"Bearer {t}").authenticate()
    os.environ["ENABLE_VANTOR"] = "true"
    vantor_tokens = [sign({"uid": str(n), "exp": in_an_hour()}, ec_key, algorithm="ES256", kid=None)
                     for n in range(distinct)]
    for _ in range(2):
        for t in vantor_tokens:
            authenticator.Authenticator(f"Bearer {t}").authenticate()
    print(f"downloads for {distinct:,} distinct tokens validated twice: cloud key set {server.hits['/keys']}, "
          f"Vantor key {server.hits['/pem-ES256']}")
    server.httpd.shutdown()
    report_load("end")


if __name__ == "__main__":
    main()
