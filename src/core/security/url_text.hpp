// Text placed into URLs built from caller-supplied values, and the checks applied to URLs and header
// values before they are used.
#pragma once

#include <string>
#include <string_view>

namespace orvik::security {

// Percent-encodes every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") of the
// UTF-8 text, so the result can stand as one path segment or one query value and cannot add a
// segment, a query or a fragment. Unreserved text is returned unchanged.
std::string percent_encode_component(std::string_view utf8);

// True when the URL's scheme is "https" (letter case ignored, as URL schemes are).
bool is_https_url(std::string_view url);

// The URL's scheme as written (the letters before the first ":", when they form a scheme: a letter, then
// letters, digits, "+", "-" or "."), or empty when the URL starts with none.
std::string_view url_scheme(std::string_view url);

// True for the control characters: C0 (U+0000-U+001F), DEL and C1 (U+0080-U+009F). None of them may
// stand in a header value or a token: a carriage return or line feed would end the header line.
constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace orvik::security
