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
    def __init__(self, user: Mapping[str, Any]) -> None:
        """Reads the record from a claims mapping and keeps no reference to it.

        user: the claims mapping from Authenticator.authenticate(). iam_id, name, email and sub come from its
        "authn" mapping when that is non-empty, else from the top level; email falls back to sub.
        bss_account_id is account["bss"]; identifier, realm_name ("realmid"), iat and exp come from the top
        level; is_service_id tells whether "sub_type" equals SERVICE_ID. Any other claim may be absent (it
        reads as None).
        Raises AttributeError, naming the claim, when user is no mapping or has no "account", when its
        "account" is no mapping, or when its "authn" is neither None nor a mapping.
        """
    @property
    def is_service_id(self) -> bool:
        """True when the claims' "sub_type" equals SERVICE_ID. Assigning a sub-type (a text or None) repeats
        that comparison; another value (a truth value among them) raises TypeError naming is_service_id.
        """
    @is_service_id.setter
    def is_service_id(self, is_service_id: str | None) -> None: ...
