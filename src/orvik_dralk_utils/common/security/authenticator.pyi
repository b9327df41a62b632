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
    """Class to authenticate the user token."""

    _Authenticator__access_token: str
    is_vantor: Any
    _Authenticator__iam_public_keys_url: str
    verify_exp: Any
    def __init__(self, bearer_token: str | None, verify_exp: bool = True) -> None: ...
    @property
    def access_token(self) -> str: ...
    @access_token.setter
    def access_token(self, value: str | None) -> None: ...
    @property
    def iam_public_keys_url(self) -> str: ...
    @iam_public_keys_url.setter
    def iam_public_keys_url(self, value: str | None) -> None: ...
    def authenticate(self) -> dict[str, Any]: ...

class CloudTokenAuthenticator:
    """Class to authenticate the access token in Cloud environment."""

    access_token: str
    iam_public_keys_url: str
    verify_exp: Any
    def __init__(self, access_token: str, iam_public_keys_url: str, verify_exp: bool = True) -> None: ...
    def validate(self) -> dict[str, Any]: ...

class VantorTokenAuthenticator:
    """Class to authenticate the access token in Vantor environment."""

    access_token: str
    iam_public_keys_url: str
    verify_exp: Any
    def __init__(self, access_token: str, iam_public_keys_url: str, verify_exp: bool = True) -> None: ...
    def validate(self) -> dict[str, Any]: ...

# The key fetchers are cachetools `cached` wrappers: callables with the cache, its key function and
# its lock attached.
class _CachedFetcher:
    cache: TTLCache
    cache_key: Callable[..., Any]
    cache_lock: Any
    __wrapped__: Callable[..., Any]

class _CloudKeyFetcher(_CachedFetcher):
    def __call__(self, access_token: str, iam_public_keys_url: str) -> Any: ...

class _VantorKeyFetcher(_CachedFetcher):
    def __call__(self, iam_public_keys_url: str) -> str: ...

cloud_pubkey_cache_lock: Any
get_cloud_pubkey: _CloudKeyFetcher
vantor_pubkey_cache_lock: Any
get_vantor_pubkey: _VantorKeyFetcher
