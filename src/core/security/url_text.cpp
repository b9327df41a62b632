/*
 * Builds and inspects URL text. One component is percent-encoded byte by byte, and a URL's leading
 * scheme is read or tested with ASCII letter rules only.
 */
#include "core/security/url_text.hpp"

#include <cstddef>

namespace orvik::security {

namespace {
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
}  // namespace

std::string percent_encode_component(std::string_view utf8) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // This reserve is only a lower bound: each encoded byte becomes three characters.
  out.reserve(utf8.size());
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // Each escaped byte is written as its two uppercase hex digits, high nibble first; a space
      // (0x20) becomes "%20".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

namespace {
// Whether `url` starts with `start` (lower case), letter case ignored.
bool starts_with_folded(std::string_view url, std::string_view start) {
  if (url.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    char c = url[i];
    // Only ASCII letters are folded, so `start` must already be lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != start[i]) return false;
  }
  return true;
}
}  // namespace

bool is_https_url(std::string_view url) { return starts_with_folded(url, "https://"); }

std::string_view url_scheme(std::string_view url) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return url.substr(0, i);
    if (letter(c)) continue;
    // Digits, "+", "-" and "." are accepted only after the first character, so "1a:" stops at once
    // and yields an empty view.
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    break;
  }
  return {};
}

}  // namespace orvik::security
