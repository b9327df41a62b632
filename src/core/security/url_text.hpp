// Text placed into URLs built from caller-supplied values.
#pragma once

#include <string>
#include <string_view>

namespace orvik::security {

// Percent-encodes every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") of the
// UTF-8 text, so the result can stand as one path segment or one query value and cannot add a
// segment, a query or a fragment. Unreserved text is returned unchanged.
std::string percent_encode_component(std::string_view utf8);

}  // namespace orvik::security
