"""HTTP clients with retries (stand-in for the deployment's module).

Clients are requests sessions. Certificates are checked against the standard trust settings that
requests honours (REQUESTS_CA_BUNDLE, CURL_CA_BUNDLE, else certifi's bundle).
"""
import requests
from requests.adapters import HTTPAdapter
from urllib3.util.retry import Retry

from service.core.constraints._entry_checks import declare_arguments


class _Session(requests.Session):
    timeout = None

    def request(self, method, url, **kwargs):
        kwargs.setdefault("timeout", self.timeout)
        return super().request(method, url, **kwargs)

    # requests lets REQUESTS_CA_BUNDLE override a session-level verify=False; a client asked not to
    # check certificates must not start checking them because of the environment.
    def merge_environment_settings(self, url, proxies, stream, verify, cert):
        settings = super().merge_environment_settings(url, proxies, stream, verify, cert)
        if self.verify is False:
            settings["verify"] = False
        return settings


class RestUtil:
    # Attempts after the first one, for connection failures and the statuses below.
    RETRIES = 2
    BACKOFF_FACTOR = 0.05
    RETRY_STATUSES = (500, 502, 503, 504)
    TIMEOUT_SECONDS = 30

    @classmethod
    def _session(cls, verify_ssl):
        retry = Retry(
            total=cls.RETRIES,
            backoff_factor=cls.BACKOFF_FACTOR,
            status_forcelist=cls.RETRY_STATUSES,
            allowed_methods=frozenset(["GET"]),
            # After the last attempt the response itself is handed back, so callers see its status.
            raise_on_status=False,
        )
        adapter = HTTPAdapter(max_retries=retry)
        session = _Session()
        session.mount("http://", adapter)
        session.mount("https://", adapter)
        session.verify = bool(verify_ssl)
        session.timeout = cls.TIMEOUT_SECONDS
        return session

    @classmethod
    @declare_arguments(verify_ssl="truth value")
    def request_with_retry(cls, verify_ssl=True):
        """A client that retries failed GETs; `verify_ssl` false skips the certificate check."""
        return cls._session(verify_ssl)

    @classmethod
    def request(cls):
        """A client that retries failed GETs and checks certificates."""
        return cls._session(True)

