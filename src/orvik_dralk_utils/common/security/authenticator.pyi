from threading import RLock as RLock
from typing import Any, Callable

from cachetools import TTLCache as TTLCache
from cachetools import cached as cached
from jwt.api_jwk import PyJWK as PyJWK

from orvik_dralk_utils.joblib.utils.constants import SERVICE_ID as SERVICE_ID
from orvik_dralk_utils.joblib.utils.environment import Environment
from orvik_dralk_utils.joblib.utils.rest_util import RestUtil as RestUtil

Env = Environment

ALL_ASYMMETRIC_ALGORITHMS: list[str]
INTERNAL_SERVICE: str
VEXA_SERVICE_CREDENTIALS_PATH: str
INTERNAL_SERVICE_TOKEN_PREFIX: str

class Authenticator:
    """Class to authenticate the user token.

    Reads the environment through Env, whose stand-in takes these variables: ENABLE_VANTOR ("true"
    picks the Vantor flavour, anything else the cloud one) and CLOUD_IAM_PUBLIC_KEYS_URL or
    VANTOR_IAM_PUBLIC_KEYS_URL (the flavour's key URL), read when the object is built;
    KEY_DOWNLOAD_DEADLINE_SECONDS (default 10: the whole key download, retries included) and
    KEY_DOWNLOAD_MAX_BYTES (default 1048576: the largest key body), read at each key download.
    The internal caller's credential is the file named by the module constant
    VEXA_SERVICE_CREDENTIALS_PATH.
    """

    _Authenticator__access_token: str
    is_vantor: Any
    _Authenticator__iam_public_keys_url: str
    verify_exp: Any
    def __init__(self, bearer_token: str | None, verify_exp: bool = True) -> None:
        """Parses the request's bearer value; takes the platform flavour and its key URL from the environment.

        bearer_token: the Authorization header value, "Bearer <token>" ("bearer" also matches, "BEARER" not).
        verify_exp: true refuses expired tokens; false accepts them.
        Raises ValueError("The IAM token is invalid.") for an empty value, a value without the word, or a
        value holding a control character: trailing blanks, tabs, carriage returns and line feeds are dropped,
        but a line break with more text behind it is refused, as is any other control character (a tab
        inside the token included). The error never quotes the value. ValueError("The IAM public keys url
        is invalid.") when the environment gives no key URL. TypeError naming bearer_token when a non-empty
        value is not a str, and naming verify_exp when it is no truth value (True, False, a number or None,
        which reads as false; a text, a list ... are refused before anything else).
        """
    @property
    def access_token(self) -> str:
        """The bare token. Assigning a bearer value ("Bearer <token>") parses it as the constructor does; a
        refused value raises ValueError("The IAM token is invalid.") and keeps the old token.
        """
    @access_token.setter
    def access_token(self, access_token: str | None) -> None: ...
    @property
    def iam_public_keys_url(self) -> str:
        """URL of the cloud key set or the Vantor public key. Assigning a null or empty URL raises
        ValueError("The IAM public keys url is invalid."); another value that is no text raises
        TypeError naming iam_public_keys_url.
        """
    @iam_public_keys_url.setter
    def iam_public_keys_url(self, iam_public_keys_url: str | None) -> None: ...
    def authenticate(self) -> dict[str, Any]:
        """Validates the token with the platform's validator and returns its claims mapping.

        Cloud: the token's whole payload. Vantor: name, email, sub, iam_id, account, iat and exp. Internal
        caller: six fixed claims whose sub_type is SERVICE_ID (its credential is no signed token: no exp).
        A signed token of either flavour must carry "exp", also when verify_exp is false.
        Translated into ValueError: jwt.ExpiredSignatureError ("The IAM Token expired."); jwt.MissingRequiredClaimError
        (no "exp"), jwt.InvalidAlgorithmError and any TypeError ("The IAM token is invalid.").
        Passed through unchanged: PyJWT's other verification errors (jwt.InvalidSignatureError, jwt.DecodeError,
        jwt.InvalidAudienceError, jwt.ImmatureSignatureError: every jwt.InvalidTokenError); the key fetchers'
        ValueError("The IAM token is invalid.") and Exception("Failed while getting IAM public keys."),
        whose __cause__ tells what failed; ValueError("The service access token is invalid."); KeyError and
        jwt.PyJWKError from a malformed key set; OSError from the internal caller's credential file.
        So a service refuses the request on jwt.InvalidTokenError and ValueError, and treats the others as
        its own failure.
        """

class CloudTokenAuthenticator:
    """Class to authenticate the access token in Cloud environment."""

    access_token: str
    iam_public_keys_url: str
    verify_exp: Any
    def __init__(self, access_token: str, iam_public_keys_url: str, verify_exp: bool = True) -> None:
        """Holds what validate() needs.

        access_token: the bare token, without the word Bearer.
        iam_public_keys_url: URL of the cloud key set (a JSON array of JSON Web Keys).
        verify_exp: true refuses expired tokens; false accepts them (True, False, a number or None, which
        reads as false: a text or a list raises TypeError naming it).
        """
    def validate(self) -> dict[str, Any]:
        """Verifies the token with the key its header's "kid" names (from get_cloud_pubkey) and returns its
        whole payload. The payload must hold "exp", whatever verify_exp says.

        Translates nothing (a payload without "exp" raises jwt.MissingRequiredClaimError): PyJWT's errors and the fetcher's errors, a TypeError from a malformed key set
        among them, pass through (Authenticator.authenticate translates some).
        """

class VantorTokenAuthenticator:
    """Class to authenticate the access token in Vantor environment."""

    access_token: str
    iam_public_keys_url: str
    verify_exp: Any
    def __init__(self, access_token: str, iam_public_keys_url: str, verify_exp: bool = True) -> None:
        """Holds what validate() needs.

        access_token: the bare token, without the word Bearer; one starting with INTERNAL_SERVICE_TOKEN_PREFIX is
        the internal caller's credential.
        iam_public_keys_url: URL of the Vantor public key (PEM text).
        verify_exp: true refuses expired tokens; false accepts them (True, False, a number or None, which
        reads as false: a text or a list raises TypeError naming it).
        """
    def validate(self) -> dict[str, Any]:
        """Returns the token's claims: for the internal caller six fixed claims, when the token equals the
        content of VEXA_SERVICE_CREDENTIALS_PATH (else ValueError("The service access token is invalid."));
        otherwise name, email, sub, iam_id, account, iat and exp of the payload verified with the key from
        get_vantor_pubkey; that payload must hold "exp", whatever verify_exp says.

        Translates nothing (a payload without "exp" raises jwt.MissingRequiredClaimError): PyJWT's errors, the fetcher's errors and OSError from the credential file pass
        through (Authenticator.authenticate translates some).
        """

# The key fetchers are cachetools `cached` wrappers: callables with the cache, its key function and
# its lock attached.
class _CachedFetcher:
    cache: TTLCache
    cache_key: Callable[..., Any]
    cache_lock: Any
    __wrapped__: Callable[..., Any]

class _CloudKeyFetcher(_CachedFetcher):
    def __call__(self, access_token: str, iam_public_keys_url: str) -> Any:
        """Verification key for a cloud token, cached per (access_token, iam_public_keys_url) for 7200
        seconds.

        access_token: the bare token; its header's "kid" names the key.
        iam_public_keys_url: URL of the key set. It is fetched over HTTPS only, every redirect hop too: a URL
        that does not start with https:// (letter case ignored) is refused before any request, and a redirect
        to an address that the HTTP client would request by any scheme but https (a plain http:// one, also
        when spelt with tabs or leading control characters, which the client drops) before that address is
        requested. The whole download, the client's retries included, ends within
        Env.get_key_download_deadline() seconds, and the body holds at most
        Env.get_key_download_max_bytes() bytes (10 and 1048576 when the environment has no such settings).
        Raises ValueError("The IAM token is invalid.") for a header without "kid" or no usable key, and
        Exception("Failed while getting IAM public keys.") for a failed, refused, too slow or too large
        download; its __cause__ is what failed: the client's error (a TLS or connection failure, the
        status), TimeoutError for the deadline, ValueError for a URL that is not HTTPS ("The key set's URL
        (iam_public_keys_url) must be an https:// address: HTTPS is required for key downloads (its scheme
        is 'http'). Nothing was sent."), for a redirect that was not requested ("refused: a redirect to
        ftp://127.0.0.1/keys, which is not https; it was not requested", naming the address as the client
        would have requested it), for a response that a hop did bring over plain HTTP ("refused: a hop of
        the key download came over plain HTTP (http://...)") or for the size cap, or the error met reading
        or resolving a redirect's location (UnicodeDecodeError for one that is no UTF-8).
        """

class _VantorKeyFetcher(_CachedFetcher):
    def __call__(self, iam_public_keys_url: str) -> str:
        """Public key text (PEM) for Vantor tokens, cached per iam_public_keys_url for 7200 seconds.

        iam_public_keys_url: URL of the key. It is fetched over HTTPS only, every redirect hop too: a URL that
        does not start with https:// (letter case ignored) is refused before any request, and a redirect to an
        address that the HTTP client would request by any scheme but https (a plain http:// one, also when
        spelt with tabs or leading control characters, which the client drops) before that address is
        requested. The whole download, the client's retries included, ends within
        Env.get_key_download_deadline() seconds, and the body holds at most
        Env.get_key_download_max_bytes() bytes (10 and 1048576 when the environment has no such settings).
        Raises Exception("Failed while getting IAM public keys.") for a failed, refused, too slow or too
        large download; its __cause__ is what failed: the client's error (a TLS or connection failure, the
        status), TimeoutError for the deadline, ValueError for a URL that is not HTTPS (naming
        iam_public_keys_url), for a redirect that was not requested ("refused: a redirect to
        ftp://127.0.0.1/keys, which is not https; it was not requested", naming the address as the client
        would have requested it), for a response that a hop did bring over plain HTTP ("refused: a hop of
        the key download came over plain HTTP (http://...)") or for the size cap, or the error met reading
        or resolving a redirect's location (UnicodeDecodeError for one that is no UTF-8).
        """

cloud_pubkey_cache_lock: Any
get_cloud_pubkey: _CloudKeyFetcher
vantor_pubkey_cache_lock: Any
get_vantor_pubkey: _VantorKeyFetcher
