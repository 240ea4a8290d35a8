#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvex {

// An optional single "+" or "-" then one or more decimal digits and nothing
// else; values outside the signed 64-bit range do not convert.
std::optional<int64_t> parseDecimalInteger(std::string_view text);

// The same syntax; the value must fit in 0...4294967295 ("-0" and "+7" fit).
std::optional<uint32_t> parseUInt32(std::string_view text);

// The whole text is one number: optional sign, then decimal digits with an
// optional point (at least one digit) and optional exponent, or a hexadecimal
// float (0x, hex digits, optional point, optional p exponent), or inf,
// infinity, nan in any case. Full stop whatever the locale. Leading or
// trailing white space, the empty text or leftovers do not convert.
// Infinite and not-a-number results are returned; callers decide.
std::optional<double> parseReal(std::string_view text);

// Rounds to the nearest integer, halves away from zero (10.5 -> 11,
// -10.5 -> -11). Values beyond the 64-bit range saturate; NaN gives 0.
int64_t roundHalfAway(double value);

}  // namespace orvex
