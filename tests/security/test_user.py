"""User records read from claims mappings of both token flavours and of the internal caller."""
import pytest

from orvik_dralk_utils.common.security import user as user_module
from orvik_dralk_utils.common.security.user import User
from orvik_dralk_utils.joblib.utils.constants import SERVICE_ID

FIELDS = ["iam_id", "name", "email", "sub", "bss_account_id", "identifier", "realm_name", "_User__is_service_id",
          "iat", "exp", "plan_name", "plan_id", "crn"]


def members(u):
    return {k: v for k, v in vars(u).items()}


@pytest.mark.parametrize(
    "claims, expected",
    [
        pytest.param(
            {"iam_id": "top", "name": "Top", "email": "top@x", "sub": "top-sub",
             "authn": {"iam_id": "inner", "name": "Inner", "email": "", "sub": "inner-sub"},
             "account": {"bss": "acc"}, "identifier": "id-1", "realmid": "realm", "iat": 1, "exp": 2},
            {"iam_id": "inner", "name": "Inner", "email": "inner-sub", "sub": "inner-sub", "bss_account_id": "acc",
             "identifier": "id-1", "realm_name": "realm", "iat": 1, "exp": 2},
            id="identity from authn, email falls back to its sub"),
        pytest.param(
            {"iam_id": "top", "name": "Top", "email": "top@x", "sub": "s", "authn": {}, "account": {"bss": "a"}},
            {"iam_id": "top", "name": "Top", "email": "top@x", "sub": "s", "bss_account_id": "a"},
            id="empty authn reads the top level"),
        pytest.param(
            {"sub": "only-sub", "account": {}},
            {"email": "only-sub", "sub": "only-sub", "bss_account_id": None},
            id="no email"),
        pytest.param(
            {"authn": {"email": None}, "sub": "outer", "account": {"bss": 0}},
            {"email": None, "sub": None, "bss_account_id": 0},
            id="fallback stays inside authn"),
    ],
)
def test_members(claims, expected):
    u = User(claims)
    got = members(u)
    assert list(got) == FIELDS
    for key, value in expected.items():
        assert got[key] == value, key
    assert (u.plan_name, u.plan_id, u.crn) == (None, None, None)


@pytest.mark.parametrize("sub_type, flag", [(SERVICE_ID, True), ("user", False), (None, False)],
                         ids=["service id", "user", "no sub type"])
def test_service_identity(sub_type, flag):
    claims = {"account": {"bss": "a"}}
    if sub_type is not None:
        claims["sub_type"] = sub_type
    u = User(user=claims)
    assert u.is_service_id is flag
    u.is_service_id = SERVICE_ID
    assert u.is_service_id is True
    u.is_service_id = None
    assert u.is_service_id is False
    assert "sub_type" not in vars(u)


@pytest.mark.parametrize("value, given", [(True, "bool"), (1, "int"), ([SERVICE_ID], "list")])
def test_a_sub_type_that_is_no_text_is_refused(value, given):
    """The setter compares a sub-type with SERVICE_ID: True is no sub-type, and would silently read false."""
    u = User({"account": {"bss": "a"}, "sub_type": SERVICE_ID})
    with pytest.raises(TypeError) as caught:
        u.is_service_id = value
    assert str(caught.value) == f"Argument 'is_service_id' has incorrect type (expected a text, got {given})"
    assert u.is_service_id is True


def test_service_id_is_looked_up_when_compared(monkeypatch):
    monkeypatch.setattr(user_module, "SERVICE_ID", "OtherId")
    assert User({"account": {}, "sub_type": "OtherId"}).is_service_id is True


def test_internal_caller_and_vantor_claims():
    internal = {"name": "internal-service", "email": "internal-service", "sub": "internal-service",
                "sub_type": SERVICE_ID, "iam_id": "internal-service", "account": {"bss": "internal-service"}}
    assert User(internal).is_service_id is True
    vantor = {"name": "Ann", "email": "a@x", "sub": "ann", "iam_id": "u-1", "account": {"bss": "u-1"},
              "iat": 1, "exp": 2}
    u = User(vantor)
    assert (u.is_service_id, u.identifier, u.realm_name, u.bss_account_id) == (False, None, None, "u-1")


FIX = "Pass the claims mapping that Authenticator.authenticate() returns."
ACCOUNT = "\"account\" takes a mapping holding the account's \"bss\""
AUTHN = "\"authn\" takes a mapping of the identity claims {\"iam_id\", \"name\", \"email\", \"sub\"}"
CLAIMS = "a user is read from a claims mapping holding an \"account\" mapping"
OWNER = "The claims mapping given as argument 'user'"


# Each fails where the claims are looked up with `get`, with the AttributeError a caller catches there.
@pytest.mark.parametrize(
    "claims, message",
    [
        ({"sub": "s"}, f"{OWNER} has no key \"account\"; {CLAIMS}, and {ACCOUNT}. {FIX}"),
        ({"account": None}, f"{OWNER} holds None (NoneType) at account; {ACCOUNT}. {FIX}"),
        ({"account": ["bss"]}, f"{OWNER} holds ['bss'] (list) at account; {ACCOUNT}. {FIX}"),
        ({"account": {}, "authn": ["x"]}, f"{OWNER} holds ['x'] (list) at authn; {AUTHN}. {FIX}"),
    ],
    ids=["no account", "account null", "account a list", "authn a list"],
)
def test_claims_that_cannot_give_a_user(claims, message):
    with pytest.raises(AttributeError) as caught:
        User(claims)
    assert type(caught.value) is AttributeError
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "claims",
    [{"account": {"bss": "a"}, "authn": None}, {"account": {"bss": "a"}, "Sub": "near", "subs": "near",
                                                   "authN": {"x": 1}}],
    ids=["authn null", "keys near the claims read are other claims"],
)
def test_claims_the_form_takes(claims):
    u = User(claims)
    assert u.bss_account_id == "a"
    assert u.iam_id is None


@pytest.mark.parametrize("claims, given", [(["not", "a", "mapping"], "list"), (None, "NoneType"), ("Bearer abc", "str")])
def test_claims_that_are_no_mapping_are_refused_naming_them(claims, given):
    with pytest.raises(AttributeError) as raised:
        User(claims)
    assert str(raised.value) == f"Argument 'user' has incorrect type (expected a mapping, got {given}): {CLAIMS}."


def test_claims_mapping_is_not_kept():
    claims = {"account": {"bss": "a"}, "sub": "s"}
    u = User(claims)
    claims["sub"] = "changed"
    assert u.sub == "s" and claims not in vars(u).values()
