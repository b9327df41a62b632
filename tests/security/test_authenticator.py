"""Bearer parsing, the cached key fetchers and both token flavours, against real keys served over a
real loopback HTTPS connection."""
import base64
import hashlib
import hmac
import json
import logging
import re
import socket
import threading
import time
import traceback

import jwt
import pytest
import requests

from orvik_dralk_utils.common.security import authenticator
from orvik_dralk_utils.joblib.utils.constants import SERVICE_ID
from orvik_dralk_utils.joblib.utils.rest_util import RestUtil
from tests.security.redirect_locations import LOCATIONS, REFUSED_REDIRECT, UNREADABLE

INVALID = "The IAM token is invalid."
EXPIRED = "The IAM Token expired."
FETCH_FAILED = "Failed while getting IAM public keys."
SERVICE_INVALID = "The service access token is invalid."

KEYS_PATH = "/identity/keys"
PEM_PATH = "/identity/publickey"


@pytest.fixture
def cloud(server, rsa_key, kit, monkeypatch):
    """Cloud flavour: the key set with one RSA key "key-1" served and named by the environment."""
    url = server.serve(KEYS_PATH, [kit.rsa_jwk(rsa_key, "key-1")])
    monkeypatch.setenv("ENABLE_VANTOR", "false")
    monkeypatch.setenv("CLOUD_IAM_PUBLIC_KEYS_URL", url)
    return url


@pytest.fixture
def vantor(server, rsa_key, kit, monkeypatch):
    url = server.serve(PEM_PATH, kit.public_pem(rsa_key).encode(), content_type="text/plain")
    monkeypatch.setenv("ENABLE_VANTOR", "true")
    monkeypatch.setenv("VANTOR_IAM_PUBLIC_KEYS_URL", url)
    return url


@pytest.fixture
def verify_flags(monkeypatch):
    """Records the verify_ssl of every client the fetchers ask for."""
    flags = []
    original = RestUtil.request_with_retry.__func__

    def spy(cls, verify_ssl=True):
        flags.append(verify_ssl)
        return original(cls, verify_ssl=verify_ssl)

    monkeypatch.setattr(RestUtil, "request_with_retry", classmethod(spy))
    return flags


def bearer(token):
    return f"Bearer {token}"


class TestModule:
    def test_two_separate_caches_with_their_own_reentrant_locks(self):
        rlock_type = type(threading.RLock())
        cloud, vantor = authenticator.get_cloud_pubkey, authenticator.get_vantor_pubkey
        assert cloud.cache is not vantor.cache
        for fetcher, lock in ((cloud, authenticator.cloud_pubkey_cache_lock),
                              (vantor, authenticator.vantor_pubkey_cache_lock)):
            assert (fetcher.cache.maxsize, fetcher.cache.ttl) == (1024, 7200)
            assert fetcher.cache_lock is lock and isinstance(lock, rlock_type)
        assert authenticator.cloud_pubkey_cache_lock is not authenticator.vantor_pubkey_cache_lock

    def test_constants(self):
        assert authenticator.ALL_ASYMMETRIC_ALGORITHMS == ["RS256", "RS384", "RS512", "ES256", "ES384", "ES512"]
        assert authenticator.INTERNAL_SERVICE == "internal-service"
        prefix = authenticator.INTERNAL_SERVICE_TOKEN_PREFIX
        assert len(prefix) == 5 and prefix[:4].isalpha() and prefix[4] == "-"


class TestBearerParsing:
    @pytest.fixture
    def unasked_environment(self, monkeypatch):
        """The environment, which a refused value must never reach."""
        class Unreachable:
            @classmethod
            def is_vantor(cls):
                raise AssertionError("environment consulted")

        monkeypatch.setattr(authenticator, "Env", Unreachable)

    @pytest.fixture(autouse=True)
    def _cloud_url(self, monkeypatch):
        monkeypatch.setenv("ENABLE_VANTOR", "false")
        monkeypatch.setenv("CLOUD_IAM_PUBLIC_KEYS_URL", "https://keys.invalid/set")

    @pytest.mark.parametrize(
        "value, token",
        [
            ("Bearer abc.def.ghi", "abc.def.ghi"),
            ("bearer    abc  ", "abc"),
            ("Authorization: Bearer abc", "abc"),
            ("|earer abc", "abc"),
            ("Bearer abc\r\n", "abc"),
            ("Bearer\tabc \t\r\n", "abc"),
            ("Bearer", ""),
        ],
        ids=["word", "lower case and blanks", "after other text", "bar for the first letter", "line end after",
             "tabs and line end around", "word alone"],
    )
    def test_token_after_the_word(self, value, token):
        assert authenticator.Authenticator(value).access_token == token

    @pytest.mark.parametrize(
        "value",
        ["bbearer x", "Beare Bearer x", "Bearer \u2003t\u00e9\u2003", "x|earer y", "Bearer \U0001f600tok ",
         "Bearer a\u3000b", "\u00e9bearer \u00fc", "Bearer Bearer x"],
        ids=["word inside a word", "near miss before the word", "wide spaces around", "bar after other text",
             "emoji in the token", "wide space inside", "accented letters around", "word twice"],
    )
    def test_parsing_agrees_with_the_search_and_strip(self, value):
        expected = re.search("[B|b]earer(.*)", value).group(1).strip()
        assert authenticator.Authenticator(value).access_token == expected

    @pytest.mark.parametrize("value", ["BEARER abc", "abc.def.ghi", "", None],
                             ids=["upper case word", "no word", "empty", "none"])
    def test_refused_values(self, value):
        with pytest.raises(ValueError, match=f"^{INVALID}$"):
            authenticator.Authenticator(value)

    @pytest.mark.parametrize(
        "value",
        ["Bearer ab\rcd.ef", "Bearer ab\x00cd", "Bearer abcd\x7f", "Bearer ab\tcd", "Bearer ab\x85cd",
         "Bearer abcd\x1b", "Bearer abc\r\nX-Evil: 1", "Bearer abc\nX-Evil: 1", "Bearer\n abc",
         "X-Evil: 1\r\nBearer abc", "Bearer abc\x1c", "Bearer abc\x85", "Bearer abc\r\n\x0b"],
        ids=["carriage return in the token", "NUL", "DEL", "tab in the token", "C1 next line", "escape",
             "second header line", "line feed and a header", "token on the next line", "header line before",
             "trailing file separator", "trailing next line", "vertical tab after the line end"],
    )
    def test_control_character_in_the_value_is_refused_unquoted(self, value):
        with pytest.raises(ValueError, match=f"^{INVALID}$") as err:
            authenticator.Authenticator(value)
        assert err.value.args == (INVALID,)

    def test_empty_value_refused_before_the_environment_is_asked(self, unasked_environment):
        with pytest.raises(ValueError, match=INVALID):
            authenticator.Authenticator("")

    @pytest.mark.parametrize(
        "value, given",
        [(123, "int"), (b"Bearer abc", "bytes"), (["Bearer abc"], "list"), ({"Authorization": "Bearer abc"}, "dict")],
        ids=["number", "bytes", "list", "header mapping"],
    )
    def test_value_that_is_not_text_is_refused_naming_the_argument(self, unasked_environment, value, given):
        with pytest.raises(TypeError) as caught:
            authenticator.Authenticator(value)
        assert str(caught.value) == f"Argument 'bearer_token' has incorrect type (expected a text, got {given})"

    @pytest.mark.parametrize("value, error", [(0, ValueError), (b"", ValueError), ([], ValueError), (7, TypeError)],
                             ids=["zero", "empty bytes", "empty list", "number"])
    def test_empty_value_is_refused_as_no_token_before_its_type(self, value, error):
        with pytest.raises(error, match=INVALID if error is ValueError else "Argument 'bearer_token'"):
            authenticator.Authenticator(value)

    @pytest.mark.parametrize(
        "call",
        [
            lambda cls: cls(),
            lambda cls: cls(verify_exp=False),
            lambda cls: cls("Bearer t", True, 3),
            lambda cls: cls("Bearer t", x=1),
            lambda cls: cls("Bearer t", bearer_token="Bearer u"),
            lambda cls: cls.authenticate(cls("Bearer t"), 1),
            lambda cls: cls.authenticate(cls("Bearer t"), key=1),
        ],
        ids=["nothing", "keyword only", "too many", "unknown keyword", "given twice", "authenticate(1)",
             "authenticate(key=1)"],
    )
    def test_arguments_bind_as_a_python_class_binds_them(self, call):
        class Authenticator:
            def __init__(self, bearer_token, verify_exp=True):
                pass

            def authenticate(self):
                pass

        with pytest.raises(TypeError) as ours:
            call(authenticator.Authenticator)
        with pytest.raises(TypeError) as python:
            call(Authenticator)
        where = Authenticator.__qualname__[: -len("Authenticator")]
        assert str(ours.value) == str(python.value).replace(where, "")

    @pytest.mark.parametrize("verify_exp, given", [("false", "str 'false'"), ([False], "list"), ({"exp": False}, "dict")],
                             ids=["a text", "a list", "a mapping"])
    def test_an_expiry_switch_that_is_no_truth_value_is_refused_first(self, unasked_environment, verify_exp, given):
        """"false" or a list would switch the expiry check on by its truth: each is refused before the token is
        parsed or the environment asked."""
        with pytest.raises(TypeError) as caught:
            authenticator.Authenticator("", verify_exp)
        assert str(caught.value) == (f"Argument 'verify_exp' has incorrect type (expected a truth value, got {given}): "
                                     "pass True or False")

    def test_reassigning_parses_again(self):
        auth = authenticator.Authenticator("Bearer one")
        auth.access_token = "bearer two "
        assert auth.access_token == "two"
        with pytest.raises(TypeError, match=r"^Argument 'access_token' has incorrect type \(expected a text, got int\)$"):
            auth.access_token = 2
        assert auth.access_token == "two"
        with pytest.raises(ValueError, match=INVALID):
            auth.access_token = "two"
        assert auth.access_token == "two"


class TestFlavourChoice:
    def test_cloud_url_and_validator(self, monkeypatch):
        monkeypatch.setenv("ENABLE_VANTOR", "false")
        monkeypatch.setenv("CLOUD_IAM_PUBLIC_KEYS_URL", "https://cloud.invalid/keys")
        monkeypatch.setenv("VANTOR_IAM_PUBLIC_KEYS_URL", "https://vantor.invalid/key")
        auth = authenticator.Authenticator("Bearer t", verify_exp=False)
        assert (auth.is_vantor, auth.iam_public_keys_url, auth.verify_exp) == (False, "https://cloud.invalid/keys", False)

    def test_vantor_url(self, monkeypatch):
        monkeypatch.setenv("ENABLE_VANTOR", "true")
        monkeypatch.setenv("VANTOR_IAM_PUBLIC_KEYS_URL", "https://vantor.invalid/key")
        auth = authenticator.Authenticator("Bearer t")
        assert (auth.is_vantor, auth.iam_public_keys_url) == (True, "https://vantor.invalid/key")

    def test_reassigned_url_is_a_text(self, monkeypatch):
        monkeypatch.setenv("ENABLE_VANTOR", "false")
        monkeypatch.setenv("CLOUD_IAM_PUBLIC_KEYS_URL", "https://cloud.invalid/keys")
        auth = authenticator.Authenticator("Bearer t")
        auth.iam_public_keys_url = "https://other.invalid/keys"
        with pytest.raises(TypeError, match=r"^Argument 'iam_public_keys_url' has incorrect type \(expected a text, "
                                            r"got list\)$"):
            auth.iam_public_keys_url = ["https://cloud.invalid/keys"]
        for empty in (None, "", []):
            with pytest.raises(ValueError, match="^The IAM public keys url is invalid.$"):
                auth.iam_public_keys_url = empty
        assert auth.iam_public_keys_url == "https://other.invalid/keys"

    @pytest.mark.parametrize("url", [None, ""], ids=["none", "empty"])
    def test_missing_url_refused(self, monkeypatch, url):
        monkeypatch.setattr(authenticator.Env, "get_cloud_iam_public_keys_url", classmethod(lambda cls: url))
        monkeypatch.setenv("ENABLE_VANTOR", "false")
        with pytest.raises(ValueError, match="^The IAM public keys url is invalid.$"):
            authenticator.Authenticator("Bearer t")

    def test_authenticate_follows_a_changed_flag(self, vantor, rsa_key, kit):
        token = kit.sign({"uid": "u-1", "exp": kit.in_an_hour()}, rsa_key)
        auth = authenticator.Authenticator(bearer(token))
        assert auth.authenticate()["iam_id"] == "u-1"
        auth.is_vantor = False  # the cloud validator now reads the PEM text as a key set
        with pytest.raises(requests.exceptions.JSONDecodeError):
            auth.authenticate()


    @pytest.mark.parametrize("replace", ["class", "validate", "__init__"])
    def test_authenticate_builds_the_validator_the_module_names_now(self, monkeypatch, replace):
        monkeypatch.setenv("ENABLE_VANTOR", "false")
        monkeypatch.setenv("CLOUD_IAM_PUBLIC_KEYS_URL", "https://cloud.invalid/keys")
        seen = []
        original = authenticator.CloudTokenAuthenticator

        class Recording(original):
            def validate(self):
                seen.append((self.access_token, self.iam_public_keys_url, self.verify_exp))
                return {"from": "recording"}

        if replace == "class":
            monkeypatch.setattr(authenticator, "CloudTokenAuthenticator", Recording)
        elif replace == "validate":
            monkeypatch.setattr(original, "validate", Recording.validate)
        else:
            def init(self, access_token, iam_public_keys_url, verify_exp=True):
                seen.append(("init", access_token))
                self.access_token, self.iam_public_keys_url, self.verify_exp = "changed", "u", verify_exp

            monkeypatch.setattr(original, "__init__", init)
            # the original validate now reads the token set by the replaced __init__, not a JWT
            with pytest.raises(jwt.DecodeError):
                authenticator.Authenticator("Bearer tok").authenticate()
            assert seen == [("init", "tok")]
            return
        result = authenticator.Authenticator("Bearer tok", verify_exp=False).authenticate()
        assert result == {"from": "recording"}
        assert seen == [("tok", "https://cloud.invalid/keys", False)]


    def test_authenticate_reads_members_through_a_subclass_property(self, monkeypatch):
        monkeypatch.setenv("ENABLE_VANTOR", "false")
        monkeypatch.setenv("CLOUD_IAM_PUBLIC_KEYS_URL", "https://cloud.invalid/keys")
        fetched = []

        def fake_fetch(token, url):
            fetched.append((token, url))
            raise LookupError("stop")

        class Sub(authenticator.Authenticator):
            @property
            def access_token(self):
                return "from-subclass"

            @access_token.setter
            def access_token(self, value):
                pass

        monkeypatch.setattr(authenticator, "get_cloud_pubkey", fake_fetch)
        with pytest.raises(LookupError):
            Sub("Bearer ignored").authenticate()
        assert fetched == [("from-subclass", "https://cloud.invalid/keys")]


class TestCloudTokens:
    def test_payload_comes_back_whole(self, cloud, rsa_key, kit):
        claims = {"iam_id": "IBM-1", "sub": "a@b.c", "account": {"bss": "acc"}, "scope": ["x"], "exp": kit.in_an_hour()}
        token = kit.sign(claims, rsa_key)
        assert authenticator.Authenticator(bearer(token)).authenticate() == claims

    def test_one_download_per_token_until_it_expires(self, cloud, server, rsa_key, kit):
        token = kit.sign({"n": 1, "exp": kit.in_an_hour()}, rsa_key)
        auth = authenticator.Authenticator(bearer(token))
        auth.authenticate()
        auth.authenticate()
        assert server.hits[KEYS_PATH] == 1
        cache = authenticator.get_cloud_pubkey.cache
        cache.expire(cache.timer() + 7199)
        auth.authenticate()
        assert server.hits[KEYS_PATH] == 1
        cache.expire(cache.timer() + 7200.5)
        auth.authenticate()
        assert server.hits[KEYS_PATH] == 2

    def test_cache_is_keyed_by_the_whole_token(self, cloud, server, rsa_key, kit):
        for n in range(3):
            authenticator.Authenticator(bearer(kit.sign({"n": n, "exp": kit.in_an_hour()}, rsa_key))).authenticate()
        assert server.hits[KEYS_PATH] == 3

    def test_keywords_and_positions_make_separate_entries(self, cloud, rsa_key, kit):
        token = kit.sign({"n": 1}, rsa_key)
        by_position = authenticator.get_cloud_pubkey(token, cloud)
        by_keyword = authenticator.get_cloud_pubkey(access_token=token, iam_public_keys_url=cloud)
        assert by_position.public_numbers() == by_keyword.public_numbers() == rsa_key.public_key().public_numbers()
        assert len(authenticator.get_cloud_pubkey.cache) == 2

    def test_failed_download_is_not_cached(self, cloud, server, rsa_key, kit):
        server.serve(KEYS_PATH, {"error": "down"}, status=500)
        token = kit.sign({"n": 1}, rsa_key)
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$") as err:
            authenticator.get_cloud_pubkey(token, cloud)
        assert type(err.value) is Exception
        assert len(authenticator.get_cloud_pubkey.cache) == 0
        first = server.hits[KEYS_PATH]
        server.serve(KEYS_PATH, [kit.rsa_jwk(rsa_key, "key-1")])
        authenticator.get_cloud_pubkey(token, cloud)
        assert server.hits[KEYS_PATH] == first + 1

    @pytest.mark.parametrize("claims, options_ok", [({"iat": 4102444800}, True), ({"aud": "svc"}, False)],
                             ids=["issued in the future", "with an audience"])
    def test_future_iat_accepted_audience_refused(self, cloud, rsa_key, kit, claims, options_ok):
        claims = dict(claims, exp=kit.in_an_hour())
        token = kit.sign(claims, rsa_key)
        auth = authenticator.Authenticator(bearer(token))
        if options_ok:
            assert auth.authenticate() == claims
        else:
            with pytest.raises(jwt.InvalidAudienceError):
                auth.authenticate()

    def test_expired_token_accepted_when_expiry_is_off(self, cloud, rsa_key, kit):
        token = kit.sign({"exp": int(time.time()) - 60}, rsa_key)
        assert authenticator.Authenticator(bearer(token), verify_exp=False).authenticate()["exp"] < time.time()

    @pytest.mark.parametrize(
        "suffix, accepted",
        [("\r\n", True), (" \t\r\n", True), ("\r\nX-Evil: 1", False), ("\nX-Evil: 1", False), ("\x00", False)],
        ids=["line end", "blanks and line end", "second header line", "line feed and a header", "NUL"],
    )
    def test_text_after_a_good_token(self, cloud, rsa_key, kit, suffix, accepted):
        claims = {"iam_id": "x", "exp": kit.in_an_hour()}
        token = kit.sign(claims, rsa_key)
        if accepted:
            assert authenticator.Authenticator(bearer(token) + suffix).authenticate() == claims
            return
        with pytest.raises(ValueError, match=f"^{INVALID}$") as err:
            authenticator.Authenticator(bearer(token) + suffix).authenticate()
        assert token not in repr(err.value)

    def test_internal_prefix_has_no_meaning_here(self, cloud, server):
        token = authenticator.INTERNAL_SERVICE_TOKEN_PREFIX + "secret"
        with pytest.raises(jwt.DecodeError):
            authenticator.Authenticator(bearer(token)).authenticate()
        assert server.hits[KEYS_PATH] == 0


def _tampered(token):
    header, payload, signature = token.split(".")
    claims = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
    claims["iam_id"] = "admin"
    forged = base64.urlsafe_b64encode(json.dumps(claims).encode()).rstrip(b"=").decode()
    return ".".join([header, forged, signature])


def _hs256(claims, secret, kid="key-1"):
    """HS256 token keyed with `secret`, built by hand: PyJWT refuses a PEM key as an HMAC secret."""
    def part(obj):
        return base64.urlsafe_b64encode(json.dumps(obj).encode()).rstrip(b"=").decode()

    signing_input = part({"alg": "HS256", "typ": "JWT", "kid": kid}) + "." + part(claims)
    mac = hmac.new(secret.encode(), signing_input.encode(), hashlib.sha256).digest()
    return signing_input + "." + base64.urlsafe_b64encode(mac).rstrip(b"=").decode()


FORGERIES = {
    # name: (make token from (rsa_key, other_rsa_key, kit), expected error, fixed text or None, downloads)
    "wrong key": (lambda k, o, kit: kit.sign({"iam_id": "x"}, o), jwt.InvalidSignatureError, None, 1),
    "expired": (lambda k, o, kit: kit.sign({"exp": int(time.time()) - 5}, k), ValueError, EXPIRED, 1),
    "HS256 with the public key as secret": (
        lambda k, o, kit: _hs256({"iam_id": "x"}, kit.public_pem(k)), ValueError, INVALID, 1),
    "alg none": (lambda k, o, kit: kit.sign({"iam_id": "x"}, None, algorithm="none"), ValueError, INVALID, 1),
    "tampered payload": (lambda k, o, kit: _tampered(kit.sign({"iam_id": "x"}, k)), jwt.InvalidSignatureError, None, 1),
    "header without kid": (lambda k, o, kit: kit.sign({"iam_id": "x"}, k, kid=None), ValueError, INVALID, 0),
    "not a compact token": (lambda k, o, kit: "abc", jwt.DecodeError, None, 0),
}


@pytest.mark.parametrize("name", FORGERIES)
def test_forged_tokens_are_refused(cloud, server, rsa_key, other_rsa_key, kit, name):
    make, error, text, downloads = FORGERIES[name]
    token = make(rsa_key, other_rsa_key, kit)
    with pytest.raises(error) as err:
        authenticator.Authenticator(bearer(token)).authenticate()
    if text is not None:
        assert type(err.value) is ValueError and str(err.value) == text
    assert token not in str(err.value)
    assert server.hits[KEYS_PATH] == downloads


@pytest.mark.parametrize("flavour", ["cloud", "vantor"])
@pytest.mark.parametrize("verify_exp", [True, False], ids=["expiry checked", "expiry not checked"])
@pytest.mark.parametrize("exp", [{}, {"exp": None}], ids=["no exp", "exp null"])
def test_token_that_never_expires_is_refused(server, rsa_key, kit, monkeypatch, flavour, verify_exp, exp):
    body, content_type = _attacker_key(kit, rsa_key, flavour)
    url = server.serve("/keys", body, content_type=content_type)
    _use_flavour(monkeypatch, flavour, url)
    token = kit.sign(dict({"iam_id": "x", "uid": "x"}, **exp), rsa_key, kid="key-1" if flavour == "cloud" else None)
    with pytest.raises(ValueError, match=f"^{INVALID}$") as err:
        authenticator.Authenticator(bearer(token), verify_exp).authenticate()
    assert token not in repr(err.value)
    validator = authenticator.CloudTokenAuthenticator if flavour == "cloud" else authenticator.VantorTokenAuthenticator
    with pytest.raises(jwt.MissingRequiredClaimError):
        validator(token, url, verify_exp).validate()


def test_translated_error_keeps_the_original_as_context(cloud, rsa_key, kit):
    token = kit.sign({"exp": int(time.time()) - 5}, rsa_key)
    with pytest.raises(ValueError, match=EXPIRED) as err:
        authenticator.Authenticator(bearer(token)).authenticate()
    assert isinstance(err.value.__context__, jwt.ExpiredSignatureError)


def test_validator_used_directly_translates_nothing(cloud, rsa_key, kit):
    token = kit.sign({"exp": int(time.time()) - 5}, rsa_key)
    with pytest.raises(jwt.ExpiredSignatureError):
        authenticator.CloudTokenAuthenticator(token, cloud).validate()


class TestKeySets:
    """What the cloud fetcher makes of the key set's shape."""

    def _key(self, server, body, rsa_key, kit):
        url = server.serve(KEYS_PATH, body)
        return authenticator.get_cloud_pubkey(kit.sign({}, rsa_key), url)

    @pytest.mark.parametrize(
        "make_body",
        [
            lambda jwk: [],
            lambda jwk: {},
            lambda jwk: [dict(jwk, kid="other")],
            lambda jwk: [dict(jwk, n=None)],
            lambda jwk: [dict(jwk, e=None)],
        ],
        ids=["empty array", "empty object", "no kid matches", "n null", "e null"],
    )
    def test_invalid_token(self, server, rsa_key, kit, make_body):
        with pytest.raises(ValueError, match=f"^{INVALID}$"):
            self._key(server, make_body(kit.rsa_jwk(rsa_key, "key-1")), rsa_key, kit)

    def test_entries_without_kid_are_skipped(self, server, rsa_key, kit):
        jwk = kit.rsa_jwk(rsa_key, "key-1")
        anonymous = {k: v for k, v in jwk.items() if k != "kid"}
        key = self._key(server, [anonymous, jwk], rsa_key, kit)
        assert key.public_numbers() == rsa_key.public_key().public_numbers()

    def test_elements_after_the_match_are_not_read(self, server, rsa_key, kit):
        key = self._key(server, [kit.rsa_jwk(rsa_key, "key-1"), 42, "junk"], rsa_key, kit)
        assert key.public_numbers() == rsa_key.public_key().public_numbers()

    def test_key_without_alg_takes_it_from_its_type(self, cloud, server, rsa_key, kit):
        server.serve(KEYS_PATH, [kit.rsa_jwk(rsa_key, "key-1", alg=None)])
        claims = {"iam_id": "x", "exp": kit.in_an_hour()}
        assert authenticator.Authenticator(bearer(kit.sign(claims, rsa_key))).authenticate() == claims

    @pytest.mark.parametrize(
        "make_body", [lambda jwk: {"keys": [jwk]}, lambda jwk: ["not a key", jwk], lambda jwk: 7],
        ids=["array wrapped in an object", "text element before the match", "number"],
    )
    def test_not_an_array_of_keys(self, cloud, server, rsa_key, kit, make_body):
        server.serve(KEYS_PATH, make_body(kit.rsa_jwk(rsa_key, "key-1")))
        token = kit.sign({"iam_id": "x"}, rsa_key)
        with pytest.raises(TypeError):
            authenticator.CloudTokenAuthenticator(token, cloud).validate()
        with pytest.raises(ValueError, match=f"^{INVALID}$"):
            authenticator.Authenticator(bearer(token)).authenticate()

    def test_key_without_modulus_fails_the_lookup(self, server, rsa_key, ec_key, kit):
        ec_jwk = json.loads(jwt.algorithms.ECAlgorithm.to_jwk(ec_key.public_key()))
        with pytest.raises(KeyError):
            self._key(server, [dict(ec_jwk, kid="key-1", alg="ES256")], rsa_key, kit)

    def test_body_that_is_not_json(self, server, rsa_key, kit):
        with pytest.raises(requests.exceptions.JSONDecodeError):
            self._key(server, b"<html>", rsa_key, kit)


class TestVantorTokens:
    @pytest.mark.parametrize("key_fixture, algorithm", [("rsa_key", "RS256"), ("ec_key", "ES256")])
    def test_claims_are_the_seven_keys(self, server, vantor, request, kit, key_fixture, algorithm):
        private = request.getfixturevalue(key_fixture)
        server.serve(PEM_PATH, kit.public_pem(private).encode(), content_type="text/plain")
        payload = {"username": "Ann", "email": "ann@x.io", "sub": "ann", "uid": "u-7", "iat": 1, "exp": kit.in_an_hour(),
                   "aud": "anything", "role": "admin"}
        token = kit.sign(payload, private, algorithm=algorithm, kid=None)
        claims = authenticator.Authenticator(bearer(token)).authenticate()
        assert list(claims.items()) == [("name", "Ann"), ("email", "ann@x.io"), ("sub", "ann"), ("iam_id", "u-7"),
                                        ("account", {"bss": "u-7"}), ("iat", 1), ("exp", payload["exp"])]

    def test_missing_claims_are_null(self, vantor, rsa_key, kit):
        exp = kit.in_an_hour()
        claims = authenticator.Authenticator(bearer(kit.sign({"sub": "s", "exp": exp}, rsa_key))).authenticate()
        assert claims == {"name": None, "email": None, "sub": "s", "iam_id": None, "account": {"bss": None},
                          "iat": None, "exp": exp}

    def test_one_download_per_url(self, server, vantor, rsa_key, kit):
        for n in range(3):
            authenticator.Authenticator(bearer(kit.sign({"n": n, "exp": kit.in_an_hour()}, rsa_key))).authenticate()
        assert server.hits[PEM_PATH] == 1
        assert authenticator.get_vantor_pubkey(vantor) == kit.public_pem(rsa_key)

    def test_expired(self, vantor, rsa_key, kit):
        token = kit.sign({"exp": int(time.time()) - 5}, rsa_key)
        with pytest.raises(ValueError, match=f"^{EXPIRED}$"):
            authenticator.Authenticator(bearer(token)).authenticate()
        assert authenticator.Authenticator(bearer(token), False).authenticate()["exp"] < time.time()

    def test_bearer_word_alone_fails_after_the_download(self, server, vantor):
        with pytest.raises(jwt.DecodeError):
            authenticator.Authenticator("Bearer").authenticate()
        assert server.hits[PEM_PATH] == 1

    def test_body_that_is_not_utf8_is_not_cached(self, server, vantor):
        server.serve(PEM_PATH, b"\xff\xfe", content_type="text/plain")
        with pytest.raises(UnicodeDecodeError):
            authenticator.get_vantor_pubkey(vantor)
        assert len(authenticator.get_vantor_pubkey.cache) == 0

    def test_failed_download(self, server, vantor):
        server.serve(PEM_PATH, b"gone", status=404, content_type="text/plain")
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$"):
            authenticator.get_vantor_pubkey(vantor)

    def test_cold_cache_hit_by_many_threads(self, server, vantor, rsa_key, kit):
        results, start = [], threading.Barrier(8)

        def fetch():
            start.wait()
            results.append(authenticator.get_vantor_pubkey(vantor))

        threads = [threading.Thread(target=fetch) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert results == [kit.public_pem(rsa_key)] * 8
        assert len(authenticator.get_vantor_pubkey.cache) == 1
        assert 1 <= server.hits[PEM_PATH] <= 8


class TestTransportSecurity:
    def test_both_downloads_ask_for_certificate_checks(self, server, cloud, rsa_key, kit, verify_flags):
        url = server.serve(PEM_PATH, kit.public_pem(rsa_key).encode(), content_type="text/plain")
        authenticator.get_cloud_pubkey(kit.sign({}, rsa_key), cloud)
        authenticator.get_vantor_pubkey(url)
        assert verify_flags == [True, True]

    @pytest.mark.parametrize("flavour", ["cloud", "vantor"])
    def test_server_outside_the_trust_settings_is_refused(self, untrusted_server, rsa_key, kit, flavour):
        if flavour == "cloud":
            url = untrusted_server.serve(KEYS_PATH, [kit.rsa_jwk(rsa_key, "key-1")])
            call = lambda: authenticator.get_cloud_pubkey(kit.sign({}, rsa_key), url)  # noqa: E731
            cache = authenticator.get_cloud_pubkey.cache
        else:
            url = untrusted_server.serve(PEM_PATH, kit.public_pem(rsa_key).encode(), content_type="text/plain")
            call = lambda: authenticator.get_vantor_pubkey(url)  # noqa: E731
            cache = authenticator.get_vantor_pubkey.cache
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$") as err:
            call()
        assert type(err.value) is Exception and isinstance(err.value.__cause__, requests.exceptions.SSLError)
        assert len(cache) == 0
        assert sum(untrusted_server.hits.values()) == 0


def _attacker_key(kit, key, flavour):
    """The body an attacker would serve in place of the identity service's, for a flavour."""
    if flavour == "cloud":
        return json.dumps([kit.rsa_jwk(key, "key-1")]).encode(), "application/json"
    return kit.public_pem(key).encode(), "text/plain"


def _use_flavour(monkeypatch, flavour, url):
    monkeypatch.setenv("ENABLE_VANTOR", "true" if flavour == "vantor" else "false")
    monkeypatch.setenv("VANTOR_IAM_PUBLIC_KEYS_URL" if flavour == "vantor" else "CLOUD_IAM_PUBLIC_KEYS_URL", url)


def _fetch(flavour, url, kit, key):
    if flavour == "cloud":
        return authenticator.get_cloud_pubkey(kit.sign({}, key), url)
    return authenticator.get_vantor_pubkey(url)


def _cache(flavour):
    return (authenticator.get_cloud_pubkey if flavour == "cloud" else authenticator.get_vantor_pubkey).cache


# How the key URL reaches the key: name -> (build the URL from (https server, http server, serve the key
# on a server at a path), whether the key may be used).
KEY_ROUTES = {
    "redirect within https": (lambda tls, plain, put: tls.redirect("/moved", put(tls, "/keys")), True),
    "relative redirect": (lambda tls, plain, put: (put(tls, "/keys"), tls.redirect("/moved", "/keys"))[1], True),
    "redirect to plain http": (lambda tls, plain, put: tls.redirect("/moved", put(plain, "/keys")), False),
    "redirect to plain HTTP in upper case": (
        lambda tls, plain, put: tls.redirect("/moved", put(plain, "/keys").replace("http://", "HTTP://")), False),
    "redirect without a scheme": (
        lambda tls, plain, put: tls.redirect("/moved", put(tls, "/keys").removeprefix("https:")), True),
    "https redirect, then one to plain http": (
        lambda tls, plain, put: tls.redirect("/first", tls.redirect("/moved", put(plain, "/keys"))), False),
    "plain http url": (lambda tls, plain, put: put(plain, "/keys"), False),
    "upper-case https url": (lambda tls, plain, put: put(tls, "/keys").replace("https://", "HTTPS://"), True),
    "plain http hop back to https": (
        lambda tls, plain, put: tls.redirect("/moved", plain.redirect("/back", put(tls, "/keys"))), False),
}


# Servers that answer too slowly: name -> how the loopback server serves the key. Each would hold a
# download longer than the deadline even if every single read waited less than the deadline.
SLOW_SERVERS = {
    "mute after TLS": {"delay": 6},
    "slow head": {"head_pace": (30, 0.2)},
    "trickled body": {"pace": (30, 0.2)},
}


def _closed_port():
    with socket.create_server(("127.0.0.1", 0)) as listener:
        return listener.getsockname()[1]


def _capped(server, body, monkeypatch):
    monkeypatch.setenv("KEY_DOWNLOAD_MAX_BYTES", "64")
    return server.serve("/keys", body)


# Why a key download failed: name -> (build the key URL from (https server, http server, key body,
# monkeypatch), the type of the failure's cause, text the cause shows).
FAILURE_CAUSES = {
    "status 500": (lambda tls, plain, body, mp: tls.serve("/keys", b"down", status=500),
                   requests.exceptions.HTTPError, "500"),
    "redirect to plain http": (lambda tls, plain, body, mp: tls.redirect("/moved", plain.serve("/keys", body)),
                               ValueError, "which is not https; it was not requested"),
    "over the size cap": (lambda tls, plain, body, mp: _capped(tls, body, mp), ValueError, "64 bytes"),
    "connection refused": (lambda tls, plain, body, mp: f"https://127.0.0.1:{_closed_port()}/keys",
                           requests.exceptions.ConnectionError, "127.0.0.1"),
}


class TestKeyDownloads:
    """What a key download accepts: the transport, the time it may take and the size of its body."""

    @pytest.mark.parametrize("flavour", ["cloud", "vantor"])
    @pytest.mark.parametrize("route", KEY_ROUTES)
    def test_key_must_come_over_https_at_every_hop(self, server, plain_server, other_rsa_key, kit, monkeypatch,
                                                   flavour, route):
        build, usable = KEY_ROUTES[route]
        body, content_type = _attacker_key(kit, other_rsa_key, flavour)
        url = build(server, plain_server, lambda where, path: where.serve(path, body, content_type=content_type))
        _use_flavour(monkeypatch, flavour, url)
        token = kit.sign({"uid": "u-1", "iam_id": "u-1", "exp": kit.in_an_hour()}, other_rsa_key,
                         kid="key-1" if flavour == "cloud" else None)
        auth = authenticator.Authenticator(bearer(token))
        if usable:
            assert auth.authenticate()["iam_id"] == "u-1"
            return
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$") as err:
            auth.authenticate()
        assert type(err.value) is Exception
        assert len(_cache(flavour)) == 0
        # A plain request would tell anyone on the path which key is fetched.
        assert plain_server.seen == []

    @pytest.mark.parametrize("flavour", ["cloud", "vantor"])
    @pytest.mark.parametrize("spelling", LOCATIONS)
    def test_redirect_is_decided_by_the_address_the_client_requests(self, server, plain_server, rsa_key, kit,
                                                                     client_form, flavour, spelling):
        location, followed = LOCATIONS[spelling]
        body, content_type = _attacker_key(kit, rsa_key, flavour)
        tls = server.serve("/keys", body, content_type=content_type)
        plain = plain_server.serve("/keys", body, content_type=content_type)
        url = server.redirect("/moved", location(tls, plain))
        if followed:
            key = _fetch(flavour, url, kit, rsa_key)
            assert key == body.decode() if flavour == "vantor" else key.public_numbers() == rsa_key.public_key().public_numbers()
            assert server.hits["/keys"] == 1
        else:
            with pytest.raises(Exception, match=f"^{FETCH_FAILED}$") as err:
                _fetch(flavour, url, kit, rsa_key)
            cause = err.value.__cause__
            assert type(err.value) is Exception and type(cause) is ValueError
            assert re.fullmatch(REFUSED_REDIRECT, str(cause)), str(cause)
            assert len(_cache(flavour)) == 0
        assert plain_server.seen == []

    @pytest.mark.parametrize("flavour", ["cloud", "vantor"])
    def test_a_key_that_a_hop_brought_over_plain_http_is_refused_as_such(self, server, plain_server, rsa_key, kit,
                                                                         hookless_client, flavour):
        # The client followed the redirect itself: the request went out, and the refusal says the key came in clear.
        body, content_type = _attacker_key(kit, rsa_key, flavour)
        plain = plain_server.serve("/keys", body, content_type=content_type)
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$") as err:
            _fetch(flavour, server.redirect("/moved", plain), kit, rsa_key)
        assert type(err.value) is Exception and type(err.value.__cause__) is ValueError
        assert str(err.value.__cause__) == f"refused: a hop of the key download came over plain HTTP ({plain})"
        assert len(plain_server.seen) == 1 and len(_cache(flavour)) == 0

    @pytest.mark.parametrize("flavour", ["cloud", "vantor"])
    def test_key_without_a_redirect_through_every_client(self, server, rsa_key, kit, client_form, flavour):
        body, content_type = _attacker_key(kit, rsa_key, flavour)
        key = _fetch(flavour, server.serve("/keys", body, content_type=content_type), kit, rsa_key)
        assert key == body.decode() if flavour == "vantor" else key.public_numbers() == rsa_key.public_key().public_numbers()

    @pytest.mark.parametrize("flavour", ["cloud", "vantor"])
    @pytest.mark.parametrize("spelling", UNREADABLE)
    def test_redirect_that_cannot_be_read_fails_the_download(self, server, rsa_key, kit, client_form, flavour,
                                                            spelling):
        location, error = UNREADABLE[spelling]
        body, content_type = _attacker_key(kit, rsa_key, flavour)
        url = server.redirect("/moved", location(server.serve("/keys", body, content_type=content_type)))
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$") as err:
            _fetch(flavour, url, kit, rsa_key)
        assert type(err.value) is Exception
        assert type(err.value.__cause__) is error and not str(err.value.__cause__).startswith("refused")
        assert server.hits["/keys"] == 0
        assert len(_cache(flavour)) == 0

    @pytest.mark.parametrize("flavour", ["cloud", "vantor"])
    @pytest.mark.parametrize("start, refusal", [
        ("http://", "its scheme is 'http'"),
        ("HTTP://", "its scheme is 'HTTP'"),
        ("hTtP://", "its scheme is 'hTtP'"),
        (" http://", "it does not start with https://"),
        ("ht\ttp://", "it does not start with https://"),
        # The client would drop the tab and ask for https: a configured URL is refused, never repaired.
        ("\thttps://", "it does not start with https://"),
    ], ids=["http", "upper case", "mixed case", "leading space", "tab inside the scheme", "leading tab before https"])
    def test_key_url_that_is_not_https_is_refused_before_any_request(self, plain_server, other_rsa_key, kit,
                                                                     monkeypatch, flavour, start, refusal):
        body, content_type = _attacker_key(kit, other_rsa_key, flavour)
        url = start + plain_server.serve("/keys", body, content_type=content_type).split("://", 1)[1]
        _use_flavour(monkeypatch, flavour, url)
        token = kit.sign({"uid": "u-1", "iam_id": "u-1", "exp": kit.in_an_hour()}, other_rsa_key,
                         kid="key-1" if flavour == "cloud" else None)
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$") as err:
            authenticator.Authenticator(bearer(token)).authenticate()
        cause = err.value.__cause__
        what = "The key set's URL" if flavour == "cloud" else "The public key's URL"
        assert type(cause) is ValueError
        assert str(cause) == (f"{what} (iam_public_keys_url) must be an https:// address: HTTPS is required for "
                              f"key downloads ({refusal}). Nothing was sent.")
        assert plain_server.seen == []
        assert len(_cache(flavour)) == 0

    @pytest.mark.parametrize("flavour", ["cloud", "vantor"])
    @pytest.mark.parametrize("behaviour", list(SLOW_SERVERS) + ["mute before TLS"])
    def test_download_ends_at_its_deadline(self, server, mute_listener, rsa_key, kit, monkeypatch, flavour,
                                           behaviour):
        deadline = 1.0
        monkeypatch.setenv("KEY_DOWNLOAD_DEADLINE_SECONDS", str(deadline))
        if behaviour == "mute before TLS":
            url = f"https://127.0.0.1:{mute_listener}/keys"
        else:
            body, content_type = _attacker_key(kit, rsa_key, flavour)
            url = server.serve("/slow", body, content_type=content_type, **SLOW_SERVERS[behaviour])
        started = time.monotonic()
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$") as err:
            _fetch(flavour, url, kit, rsa_key)
        elapsed = time.monotonic() - started
        assert type(err.value) is Exception and isinstance(err.value.__cause__, TimeoutError)
        # Loose on purpose: the fault this catches held the caller three times the deadline or more.
        assert elapsed < deadline + 1.5
        assert len(_cache(flavour)) == 0

    @pytest.mark.parametrize("case", FAILURE_CAUSES)
    def test_failure_names_its_cause(self, server, plain_server, rsa_key, kit, monkeypatch, case):
        build, cause_type, fragment = FAILURE_CAUSES[case]
        body, _ = _attacker_key(kit, rsa_key, "cloud")
        _use_flavour(monkeypatch, "cloud", build(server, plain_server, body, monkeypatch))
        token = kit.sign({"iam_id": "x", "exp": kit.in_an_hour()}, rsa_key)
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$") as err:
            authenticator.Authenticator(bearer(token)).authenticate()
        cause = err.value.__cause__
        assert type(err.value) is Exception and isinstance(cause, cause_type) and fragment in str(cause)
        logged = "".join(traceback.format_exception(type(err.value), err.value, err.value.__traceback__))
        assert token not in logged and token.split(".")[2] not in logged

    @pytest.mark.parametrize("flavour", ["cloud", "vantor"])
    @pytest.mark.parametrize("with_length", [True, False], ids=["with length", "ended by close"])
    @pytest.mark.parametrize("extra, accepted", [(0, True), (1, False)], ids=["at the cap", "one byte over"])
    def test_body_size_cap(self, server, rsa_key, kit, monkeypatch, flavour, with_length, extra, accepted):
        cap = 4096
        monkeypatch.setenv("KEY_DOWNLOAD_MAX_BYTES", str(cap))
        body, content_type = _attacker_key(kit, rsa_key, flavour)
        body += b" " * (cap + extra - len(body))
        url = server.serve("/big", body, content_type=content_type, with_length=with_length)
        if accepted:
            key = _fetch(flavour, url, kit, rsa_key)
            assert key == body.decode() if flavour == "vantor" else key.public_numbers() == rsa_key.public_key().public_numbers()
            return
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$"):
            _fetch(flavour, url, kit, rsa_key)
        assert len(_cache(flavour)) == 0

    def test_defaults_hold_when_the_environment_has_no_such_settings(self, server, rsa_key, kit, monkeypatch):
        for getter in ("get_key_download_deadline", "get_key_download_max_bytes"):
            monkeypatch.delattr(authenticator.Env, getter)
        body, _ = _attacker_key(kit, rsa_key, "cloud")
        url = server.serve("/big", body + b" " * (2**20 + 1 - len(body)))
        with pytest.raises(Exception, match=f"^{FETCH_FAILED}$"):
            _fetch("cloud", url, kit, rsa_key)
        url = server.serve("/keys", body + b" " * (2**20 - len(body)))
        assert _fetch("cloud", url, kit, rsa_key).public_numbers() == rsa_key.public_key().public_numbers()


class TestInternalCaller:
    @pytest.fixture
    def credential(self, tmp_path, monkeypatch, vantor):
        token = authenticator.INTERNAL_SERVICE_TOKEN_PREFIX + "s3cr3t-Credential-0123456789"
        path = tmp_path / "credential"
        path.write_text(token)
        monkeypatch.setattr(authenticator, "VEXA_SERVICE_CREDENTIALS_PATH", str(path))
        return token, path

    def test_matching_token_gives_the_service_claims(self, credential, server):
        token, _ = credential
        claims = authenticator.Authenticator(bearer(token)).authenticate()
        internal = "internal-service"
        assert list(claims.items()) == [("name", internal), ("email", internal), ("sub", internal),
                                        ("sub_type", SERVICE_ID), ("iam_id", internal), ("account", {"bss": internal})]
        assert server.hits[PEM_PATH] == 0

    @pytest.mark.parametrize(
        "change",
        [lambda t: t[:-1] + "x", lambda t: t[:-1], lambda t: t + "0", lambda t: t[:5]],
        ids=["last character", "shorter", "longer", "prefix only"],
    )
    def test_other_tokens_are_refused(self, credential, change):
        token, _ = credential
        with pytest.raises(ValueError, match=f"^{SERVICE_INVALID}$") as err:
            authenticator.Authenticator(bearer(change(token))).authenticate()
        assert token not in str(err.value) and change(token) not in str(err.value)

    def test_file_is_read_at_every_validation(self, credential):
        token, path = credential
        auth = authenticator.Authenticator(bearer(token))
        auth.authenticate()
        path.write_text(token + "\n")
        with pytest.raises(ValueError, match=SERVICE_INVALID):
            auth.authenticate()

    def test_non_ascii_credential(self, credential):
        _, path = credential
        token = authenticator.INTERNAL_SERVICE_TOKEN_PREFIX + "geheim-\u00e9\u4e2d"
        path.write_bytes(token.encode(__import__("locale").getpreferredencoding(False), errors="strict"))
        assert authenticator.VantorTokenAuthenticator(token, "unused")\
            .validate()["sub_type"] == SERVICE_ID
        with pytest.raises(ValueError, match=SERVICE_INVALID):
            authenticator.VantorTokenAuthenticator(token[:-1] + "\u4e2e", "unused").validate()

    def test_missing_file(self, credential, monkeypatch, tmp_path):
        token, _ = credential
        monkeypatch.setattr(authenticator, "VEXA_SERVICE_CREDENTIALS_PATH", str(tmp_path / "absent"))
        with pytest.raises(FileNotFoundError):
            authenticator.Authenticator(bearer(token)).authenticate()


def test_no_token_or_key_reaches_the_logs(server, cloud, rsa_key, kit, caplog, tmp_path, monkeypatch):
    caplog.set_level(logging.DEBUG)
    token = kit.sign({"iam_id": "x", "exp": kit.in_an_hour()}, rsa_key)
    authenticator.Authenticator(bearer(token)).authenticate()
    secret = authenticator.INTERNAL_SERVICE_TOKEN_PREFIX + "never-logged"
    path = tmp_path / "credential"
    path.write_text(secret)
    monkeypatch.setattr(authenticator, "VEXA_SERVICE_CREDENTIALS_PATH", str(path))
    with pytest.raises(ValueError):
        authenticator.VantorTokenAuthenticator(secret + "x", "unused").validate()
    text = caplog.text
    assert caplog.records  # the HTTP client did log its requests
    for secret_text in (token, token.split(".")[2], secret, kit.public_pem(rsa_key).splitlines()[1]):
        assert secret_text not in text
