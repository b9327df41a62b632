"""Spellings of a redirect's Location for every fetcher that follows redirects. The HTTP client reads a
location after its own clean-up (leading C0 controls and spaces dropped, tabs removed anywhere) and
resolves relative and scheme-less forms against the current URL: what decides is the address it would
request, not the text the server sent."""
import urllib.parse


def _spelt(url, start):
    """`url` with its "scheme://" written as `start`."""
    return start + url.split("://", 1)[1]


def _path(url):
    return urllib.parse.urlsplit(url).path


# Controls a header value can carry before the address (a line break would end the header line). The
# header parser already drops a leading tab, space or NUL; the client drops the rest.
_LEADING = [chr(c) for c in range(0x20) if chr(c) not in "\r\n"] + [" "]

# name -> (the location, given the URLs of the same resource on the https and on the plain server, and
# whether the client would request it over https, so the redirect is followed).
LOCATIONS = {
    "tab inside the scheme": (lambda tls, plain: _spelt(plain, "ht\ttp://"), False),
    "tab after the colon": (lambda tls, plain: _spelt(plain, "http:\t//"), False),
    "tab between the slashes": (lambda tls, plain: _spelt(plain, "http:/\t/"), False),
    "tab in an upper-case scheme": (lambda tls, plain: _spelt(plain, "HT\tTP://"), False),
    "mixed-case HTTP": (lambda tls, plain: _spelt(plain, "hTtP://"), False),
    **{f"leading U+{ord(c):04X} before http": ((lambda tls, plain, c=c: c + plain), False) for c in _LEADING},
    "another scheme": (lambda tls, plain: _spelt(plain, "ftp://"), False),
    "an unknown scheme": (lambda tls, plain: _spelt(plain, "x-keys://"), False),
    # The control hides the "//" from the client's scheme-less step: it requests "//host/" with no scheme.
    "a control before a scheme-less address": (lambda tls, plain: "\x0b" + _spelt(plain, "//"), False),
    "relative path": (lambda tls, plain: _path(tls), True),
    "relative path after a control": (lambda tls, plain: "\x0c" + _path(tls), True),
    "scheme-less address": (lambda tls, plain: _spelt(tls, "//"), True),
    "tab inside https": (lambda tls, plain: _spelt(tls, "ht\ttps://"), True),
    "mixed-case HTTPS": (lambda tls, plain: _spelt(tls, "hTtPs://"), True),
    "leading controls before https": (lambda tls, plain: "\x0b\x1f " + tls, True),
}

# The address a refusal names: the plain server's resource as the client would have requested it, with
# the scheme it reads (none for a scheme-less one), free of the spelling's controls and tabs.
REFUSED_ADDRESS = r"([a-z][a-z0-9+.-]*:)?//127\.0\.0\.1:\d+/keys"
# The refusal of a redirect that was never requested, naming that address.
REFUSED_REDIRECT = rf"refused: a redirect to {REFUSED_ADDRESS}, which is not https; it was not requested"

# Locations the HTTP library cannot read or resolve: name -> (the location, given the https server's URL
# of the resource, and the error met reading it). The library reads a Location's bytes as UTF-8.
UNREADABLE = {
    "not UTF-8": (lambda tls: urllib.parse.urlsplit(tls).path + "\xff", UnicodeDecodeError),
    "unclosed IPv6 host": (lambda tls: "https://[::1" + urllib.parse.urlsplit(tls).path, ValueError),
}
