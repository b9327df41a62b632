// Comparison of secrets whose running time does not depend on where they differ.
#pragma once

#include <string_view>

namespace orvik::security {

// True when both byte strings are equal. Every byte of the expected value is visited whatever the
// input holds, so the time taken reveals the expected length at most, never a matching prefix.
bool equal_constant_time(std::string_view given, std::string_view expected) noexcept;

}  // namespace orvik::security
