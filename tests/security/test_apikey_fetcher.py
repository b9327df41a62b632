"""API keys from a loopback HTTPS credentials endpoint, with each client error for its status."""
import re
import urllib.parse

import pytest
import requests

from orvik_dralk_utils.common.security import apikey_fetcher
from orvik_dralk_utils.common.security.apikey_fetcher import ApikeyFetcher
from orvik_dralk_utils.joblib.exceptions import client_errors
from orvik_dralk_utils.joblib.utils.rest_util import RestUtil
from tests.security.redirect_locations import LOCATIONS, REFUSED_REDIRECT, UNREADABLE

TOKEN = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhbm4ifQ.c2lnbmF0dXJl"


@pytest.fixture
def gateway(server, monkeypatch):
    url = server.url("")
    monkeypatch.setenv("GATEWAY_URL", url)
    return url


def credentials_path(account_id="acc-1", iam_id="IAM-77"):
    return f"/lumetra/v2/credentials/{account_id}?iam_id={iam_id}"


def test_url_of_ordinary_ids_is_the_plain_template(gateway):
    fetcher = ApikeyFetcher(TOKEN, "acc-1", "IAM-77")
    assert fetcher.apikey_url == gateway + credentials_path()
    assert list(vars(fetcher)) == ["bearer_token", "apikey_url"]


def test_ids_use_their_text_form(gateway):
    assert ApikeyFetcher(TOKEN, 12345, 6.5).apikey_url == gateway + credentials_path("12345", "6.5")


def test_gateway_with_a_trailing_slash_is_kept(monkeypatch):
    monkeypatch.setenv("GATEWAY_URL", "https://gw.invalid/")
    assert ApikeyFetcher(TOKEN, "a", "b").apikey_url == "https://gw.invalid//lumetra/v2/credentials/a?iam_id=b"


@pytest.mark.parametrize(
    "account_id, iam_id",
    [("a/../../admin", "x"), ("a?iam_id=other", "b"), ("acc", "x&scope=all"), ("acc #1", "i d"),
     ("\u00e9t\u00e9", "#frag")],
    ids=["dot segments in account", "query in account", "query in iam id", "blank and hash", "accents and fragment"],
)
def test_ids_cannot_change_path_or_query(server, gateway, account_id, iam_id):
    fetcher = ApikeyFetcher(TOKEN, account_id, iam_id)
    url = urllib.parse.urlsplit(fetcher.apikey_url)
    assert url.fragment == ""
    assert url.path.split("/")[-1] != "" and urllib.parse.unquote(url.path.split("/")[-1]) == account_id
    assert url.path.startswith("/lumetra/v2/credentials/") and url.path.count("/") == 4
    assert urllib.parse.parse_qs(url.query) == {"iam_id": [iam_id]}
    server.serve(f"{url.path}?{url.query}", {"api_key": "k"})
    assert fetcher.get_apikey() == "k"


@pytest.mark.parametrize(
    "status, body, expected",
    [(200, {"api_key": "key-123"}, "key-123"), (200, {"api_key": ""}, ""), (200, {"api_key": None}, None),
     (200, {"other": 1}, None), (201, {"api_key": {"nested": True}}, {"nested": True})],
    ids=["key", "empty key", "null key", "no key", "created with nested key"],
)
def test_successful_responses(server, gateway, status, body, expected):
    server.serve(credentials_path(), body, status=status)
    assert ApikeyFetcher(TOKEN, "acc-1", "IAM-77").get_apikey() == expected


def test_request_carries_the_bearer_header_and_uses_a_new_client_each_time(server, gateway, monkeypatch):
    clients = []
    original = RestUtil.request.__func__

    def spy(cls):
        clients.append(original(cls))
        return clients[-1]

    monkeypatch.setattr(RestUtil, "request", classmethod(spy))
    server.serve(credentials_path(), {"api_key": "k"})
    fetcher = ApikeyFetcher("Bearer " + TOKEN, "acc-1", "IAM-77")
    assert fetcher.get_apikey() == "k"
    assert fetcher.get_apikey() == "k"
    assert len(clients) == 2 and clients[0] is not clients[1]
    assert [headers["Authorization"] for _, headers in server.seen] == ["bearer Bearer " + TOKEN] * 2


def test_assigned_members_take_effect_on_the_next_call(server, gateway):
    server.serve(credentials_path("other", "IAM-77"), {"api_key": "other-key"})
    fetcher = ApikeyFetcher(TOKEN, "acc-1", "IAM-77")
    fetcher.apikey_url = gateway + credentials_path("other", "IAM-77")
    fetcher.bearer_token = "t2"
    assert fetcher.get_apikey() == "other-key"
    assert server.seen[-1][1]["Authorization"] == "bearer t2"


@pytest.mark.parametrize(
    "status, error, message",
    [
        (401, "AuthenticationError", "The credentials provided to get apiKey are invalid."),
        (404, "ObjectNotFoundError", "ApiKey is not found"),
        (400, "DependentServiceError", "Getting apiKey has failed"),
        (403, "DependentServiceError", "Getting apiKey has failed"),
        (500, "DependentServiceError", "Getting apiKey has failed"),
        (503, "DependentServiceError", "Getting apiKey has failed"),
    ],
    ids=["unauthorised", "not found", "bad request", "forbidden", "server error", "unavailable"],
)
def test_failed_responses(server, gateway, status, error, message):
    server.serve(credentials_path(), {"error": "no"}, status=status)
    with pytest.raises(getattr(client_errors, error)) as err:
        ApikeyFetcher(TOKEN, "acc-1", "IAM-77").get_apikey()
    assert type(err.value) is getattr(client_errors, error)
    assert err.value.message == message
    assert err.value.response.status_code == status
    assert TOKEN not in str(err.value) and TOKEN not in repr(err.value)


def test_client_errors_are_looked_up_when_raised(server, gateway, monkeypatch):
    class Swapped(Exception):
        pass

    monkeypatch.setattr(apikey_fetcher, "ObjectNotFoundError", Swapped)
    server.serve(credentials_path(), {}, status=404)
    with pytest.raises(Swapped) as err:
        ApikeyFetcher(TOKEN, "acc-1", "IAM-77").get_apikey()
    assert err.value.args[0] == "ApiKey is not found"


def test_module_offers_the_client_errors():
    for name in client_errors.__all__:
        assert getattr(apikey_fetcher, name) is getattr(client_errors, name)


@pytest.mark.parametrize("body, error", [(b"not json", requests.exceptions.JSONDecodeError), (b"[1, 2]", AttributeError)],
                         ids=["not json", "json array"])
def test_ok_body_that_is_not_an_object(server, gateway, body, error):
    server.serve(credentials_path(), body)
    with pytest.raises(error):
        ApikeyFetcher(TOKEN, "acc-1", "IAM-77").get_apikey()


def test_server_outside_the_trust_settings_is_refused(untrusted_server, monkeypatch):
    monkeypatch.setenv("GATEWAY_URL", untrusted_server.url(""))
    untrusted_server.serve(credentials_path(), {"api_key": "k"})
    with pytest.raises(requests.exceptions.SSLError):
        ApikeyFetcher(TOKEN, "acc-1", "IAM-77").get_apikey()


# Where the gateway's redirect leads: name -> (the location, given the https and the plain server, and
# whether the key may be fetched).
REDIRECTS = {
    "redirect within https": (lambda tls, plain: tls.serve("/elsewhere", {"api_key": "k"}), True),
    "relative redirect": (lambda tls, plain: (tls.serve("/elsewhere", {"api_key": "k"}), "/elsewhere")[1], True),
    "redirect without a scheme": (
        lambda tls, plain: tls.serve("/elsewhere", {"api_key": "k"}).removeprefix("https:"), True),
    "redirect to plain http": (lambda tls, plain: plain.serve("/elsewhere", {"api_key": "k"}), False),
    # the ids travel in the plain request's path
    "redirect to the same path over plain http": (lambda tls, plain: plain.serve(credentials_path(), {"api_key": "k"}),
                                                  False),
    "redirect to plain HTTP in upper case": (
        lambda tls, plain: plain.serve("/elsewhere", {"api_key": "k"}).replace("http://", "HTTP://"), False),
    "https redirect, then one to plain http": (
        lambda tls, plain: tls.redirect("/moved", plain.serve("/elsewhere", {"api_key": "k"}), status=307), False),
}


@pytest.mark.parametrize("route", REDIRECTS)
def test_a_redirect_to_plain_http_is_never_requested(server, plain_server, gateway, route):
    location, usable = REDIRECTS[route]
    server.redirect(credentials_path(), location(server, plain_server))
    fetcher = ApikeyFetcher(TOKEN, "acc-1", "IAM-77")
    if usable:
        assert fetcher.get_apikey() == "k"
        return
    with pytest.raises(client_errors.DependentServiceError) as err:
        fetcher.get_apikey()
    # The redirect's status is no failure of the service: the error must not pass it off as the cause.
    assert err.value.message == "Getting apiKey has failed" and err.value.response is None
    assert str(err.value) == "Getting apiKey has failed"
    cause = str(err.value.__cause__)
    assert type(err.value.__cause__) is ValueError
    assert cause.startswith("refused: a redirect to ") and cause.endswith(", which is not https; it was not requested")
    assert plain_server.url("/elsewhere" if "same path" not in route else credentials_path()).lower() in cause.lower()
    # Neither the ids nor anything else went out in the clear.
    assert plain_server.seen == []


def test_a_reply_that_a_hop_brought_over_plain_http_is_refused_as_such(server, plain_server, gateway,
                                                                       hookless_client):
    # The client followed the redirect itself: the request went out, and the refusal says the reply came in clear.
    plain = plain_server.serve("/elsewhere", {"api_key": "k"})
    server.redirect(credentials_path(), plain)
    with pytest.raises(client_errors.DependentServiceError) as err:
        ApikeyFetcher(TOKEN, "acc-1", "IAM-77").get_apikey()
    assert err.value.message == "Getting apiKey has failed" and err.value.response is None
    assert type(err.value.__cause__) is ValueError
    assert str(err.value.__cause__) == f"refused: a hop of the API key reply came over plain HTTP ({plain})"
    assert len(plain_server.seen) == 1


@pytest.mark.parametrize("spelling", LOCATIONS)
def test_redirect_is_decided_by_the_address_the_client_requests(server, plain_server, gateway, client_form,
                                                                spelling):
    location, followed = LOCATIONS[spelling]
    tls, plain = server.serve("/keys", {"api_key": "k"}), plain_server.serve("/keys", {"api_key": "k"})
    server.redirect(credentials_path(), location(tls, plain))
    fetcher = ApikeyFetcher(TOKEN, "acc-1", "IAM-77")
    if followed:
        assert fetcher.get_apikey() == "k"
        assert server.hits["/keys"] == 1
    else:
        with pytest.raises(client_errors.DependentServiceError) as err:
            fetcher.get_apikey()
        assert err.value.message == "Getting apiKey has failed" and err.value.response is None
        assert type(err.value.__cause__) is ValueError
        assert re.fullmatch(REFUSED_REDIRECT, str(err.value.__cause__)), str(err.value.__cause__)
    assert plain_server.seen == []


@pytest.mark.parametrize("status, answer", [(200, "k"), (401, client_errors.AuthenticationError),
                                            (404, client_errors.ObjectNotFoundError)])
def test_reply_without_a_redirect_through_every_client(server, gateway, client_form, status, answer):
    server.serve(credentials_path(), {"api_key": "k"}, status=status)
    fetcher = ApikeyFetcher(TOKEN, "acc-1", "IAM-77")
    if status == 200:
        assert fetcher.get_apikey() == answer
        return
    with pytest.raises(answer) as err:
        fetcher.get_apikey()
    assert err.value.response.status_code == status


@pytest.mark.parametrize("spelling", UNREADABLE)
def test_redirect_that_cannot_be_read_fails_as_the_service(server, gateway, client_form, spelling):
    location, error = UNREADABLE[spelling]
    server.redirect(credentials_path(), location(server.serve("/keys", {"api_key": "k"})))
    with pytest.raises(client_errors.DependentServiceError) as err:
        ApikeyFetcher(TOKEN, "acc-1", "IAM-77").get_apikey()
    assert err.value.message == "Getting apiKey has failed" and err.value.response is None
    assert type(err.value.__cause__) is error and not str(err.value.__cause__).startswith("refused")
    assert server.hits["/keys"] == 0


# Gateway addresses that are no https:// address: name -> (the address, given the plain server's
# "host:port", and the part of the refusal that says what it is).
PLAIN_GATEWAYS = {
    "http": (lambda hostport: f"http://{hostport}", "its scheme is 'http'"),
    "upper-case HTTP": (lambda hostport: f"HTTP://{hostport}", "its scheme is 'HTTP'"),
    "no scheme": (lambda hostport: hostport, "it does not start with https://"),
    "https without slashes": (lambda hostport: f"https:{hostport}", "its scheme is 'https'"),
    "leading space": (lambda hostport: f" http://{hostport}", "it does not start with https://"),
    "tab inside the scheme": (lambda hostport: f"ht\ttp://{hostport}", "it does not start with https://"),
    # The client would drop the tab and ask for https: a configured address is refused, never repaired.
    "leading tab before https": (lambda hostport: f"\thttps://{hostport}", "it does not start with https://"),
}


@pytest.mark.parametrize("case", PLAIN_GATEWAYS)
def test_gateway_that_is_not_https_is_refused_before_any_request(plain_server, monkeypatch, case):
    address, what = PLAIN_GATEWAYS[case]
    hostport = plain_server.url("").split("://", 1)[1]
    monkeypatch.setenv("GATEWAY_URL", address(hostport))
    plain_server.serve(credentials_path(), {"api_key": "k"})
    fetcher = ApikeyFetcher(TOKEN, "acc-1", "IAM-77")
    with pytest.raises(ValueError) as err:
        fetcher.get_apikey()
    assert type(err.value) is ValueError
    assert str(err.value) == ("GATEWAY_URL (the base of apikey_url) must be an https:// address: HTTPS is "
                              f"required to send the bearer token ({what}). Nothing was sent.")
    assert TOKEN not in str(err.value) and TOKEN not in repr(err.value) and "200" not in str(err.value)
    assert plain_server.seen == []


def test_gateway_scheme_in_upper_case_is_https(server, monkeypatch):
    monkeypatch.setenv("GATEWAY_URL", server.url("").replace("https://", "HTTPS://"))
    server.serve(credentials_path(), {"api_key": "k"})
    assert ApikeyFetcher(TOKEN, "acc-1", "IAM-77").get_apikey() == "k"


def test_unset_gateway_is_refused_before_any_request(monkeypatch):
    monkeypatch.delenv("GATEWAY_URL", raising=False)
    with pytest.raises(ValueError, match=r"^GATEWAY_URL .* HTTPS is required .*\(it does not start with https://\)"):
        ApikeyFetcher(TOKEN, "acc-1", "IAM-77").get_apikey()


@pytest.mark.parametrize("tail", ["\r", "\r\nX-Admin: 1", "\ncd", "\x00cd", "\tcd", "\x7fcd"],
                         ids=["carriage return", "injected header", "line feed", "nul", "tab", "del"])
def test_token_with_a_control_character_is_refused_before_any_request(server, gateway, tail):
    server.serve(credentials_path(), {"api_key": "k"})
    with pytest.raises(ValueError) as err:
        ApikeyFetcher(TOKEN + tail, "acc-1", "IAM-77").get_apikey()
    assert type(err.value) is ValueError
    assert TOKEN not in str(err.value) and TOKEN not in repr(err.value)
    assert server.seen == []


def test_gateway_failure_builds_no_fetcher(monkeypatch):
    def broken(cls):
        raise RuntimeError("no gateway configured")

    monkeypatch.setattr(apikey_fetcher.Env, "get_gateway_url", classmethod(broken))
    with pytest.raises(RuntimeError, match="no gateway"):
        ApikeyFetcher(TOKEN, "a", "b")
