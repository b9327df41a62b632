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
    def __init__(self, bearer_token: Any, account_id: Any, iam_id: Any) -> None: ...
    def get_apikey(self) -> Any: ...
