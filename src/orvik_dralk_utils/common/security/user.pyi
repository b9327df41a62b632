from typing import Any, Mapping

from orvik_dralk_utils.joblib.utils.constants import SERVICE_ID as SERVICE_ID

class User:
    """The person or service behind a request, read from the claims of a validated token."""

    iam_id: Any
    name: Any
    email: Any
    sub: Any
    bss_account_id: Any
    identifier: Any
    realm_name: Any
    _User__is_service_id: bool
    iat: Any
    exp: Any
    plan_name: Any
    plan_id: Any
    crn: Any
    def __init__(self, user: Mapping[str, Any]) -> None: ...
    @property
    def is_service_id(self) -> bool: ...
    @is_service_id.setter
    def is_service_id(self, sub_type: str | None) -> None: ...
