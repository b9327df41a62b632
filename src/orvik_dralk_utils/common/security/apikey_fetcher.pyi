from typing import Any

from orvik_dralk_utils.joblib.exceptions.client_errors import AuthenticationError as AuthenticationError
from orvik_dralk_utils.joblib.exceptions.client_errors import ClientError as ClientError
from orvik_dralk_utils.joblib.exceptions.client_errors import DependentServiceError as DependentServiceError
from orvik_dralk_utils.joblib.exceptions.client_errors import ObjectNotFoundError as ObjectNotFoundError
from orvik_dralk_utils.joblib.utils.environment import Environment
from orvik_dralk_utils.joblib.utils.rest_util import RestUtil as RestUtil

Env = Environment

class ApikeyFetcher:
    """Fetches a user's API key from the credentials service."""

    bearer_token: Any
    apikey_url: str
    def __init__(self, bearer_token: Any, account_id: Any, iam_id: Any) -> None:
        """Keeps the token and builds the credentials URL; reads the gateway URL from the environment once.

        bearer_token: the user's bare access token, sent as "Authorization: bearer <token>".
        account_id: the user's account id; iam_id: the user's IAM id. Each goes into the URL as its text,
        percent-encoded.
        """
    def get_apikey(self) -> Any:
        """Asks the credentials service for the user's API key and returns it (None when the reply has no
        "api_key").

        The token is sent over HTTPS only. Before any request, raises ValueError when apikey_url (built
        from GATEWAY_URL) does not start with https:// (letter case ignored): "GATEWAY_URL (the base of
        apikey_url) must be an https:// address: HTTPS is required to send the bearer token (its scheme
        is 'http'). Nothing was sent."; and when bearer_token holds a control character. Neither text
        shows the token.
        Raises AuthenticationError (status 401), ObjectNotFoundError (404) or DependentServiceError (any
        other failure). A redirect to an address that the HTTP client would request by any scheme but
        https (a plain http:// one, also when spelt with tabs or leading control characters, which the
        client drops) is never requested: it raises DependentServiceError "Getting apiKey has failed"
        with no response (so no status), its __cause__ a ValueError that says so and names that address
        as the client would have requested it ("refused: a redirect to ftp://127.0.0.1/keys, which is
        not https; it was not requested"). A reply that a hop did bring over plain HTTP (a client that
        followed such a redirect itself) raises the same, its __cause__ "refused: a hop of the API key
        reply came over plain HTTP (http://...)". A redirect whose location cannot be read or resolved
        raises the same, its __cause__ the error met (UnicodeDecodeError for a location that is no
        UTF-8). The HTTP client's errors pass through.
        """
