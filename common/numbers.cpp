#include "common/numbers.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace orvex {

namespace {

struct SignedText {
  bool negative = false;
  std::string_view rest;
};

// At most one leading sign.
SignedText splitSign(std::string_view text) {
  SignedText out{false, text};
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    out.negative = text.front() == '-';
    out.rest = text.substr(1);
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The magnitude of "[+-]digits"; absent for anything else or beyond 64 bits.
std::optional<uint64_t> parseMagnitude(std::string_view digits) {
  if (digits.empty() || !isDigit(digits.front())) return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return magnitude;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

// from_chars does not say which way a value left the double range; the C
// library's reading of the same (already validated) text does: infinity
// above, zero below, as strtod gives them.
double outOfRangeValue(std::string_view validated) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string text(validated);
  if (cLocale == locale_t{}) return std::strtod(text.c_str(), nullptr);
  return strtod_l(text.c_str(), nullptr, cLocale);
}

}  // namespace

std::optional<int64_t> parseDecimalInteger(std::string_view text) {
  const SignedText s = splitSign(text);
  const auto magnitude = parseMagnitude(s.rest);
  if (!magnitude) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!s.negative) {
    if (*magnitude > kMaxPositive) return std::nullopt;
    return static_cast<int64_t>(*magnitude);
  }
  if (*magnitude > kMaxPositive + 1) return std::nullopt;
  if (*magnitude == kMaxPositive + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(*magnitude);
}

std::optional<uint32_t> parseUInt32(std::string_view text) {
  const SignedText s = splitSign(text);
  const auto magnitude = parseMagnitude(s.rest);
  if (!magnitude) return std::nullopt;
  if (s.negative && *magnitude != 0) return std::nullopt;
  if (*magnitude > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*magnitude);
}

std::optional<double> parseReal(std::string_view text) {
  const SignedText s = splitSign(text);
  const std::string_view body = s.rest;
  if (body.empty()) return std::nullopt;
  const double sign = s.negative ? -1.0 : 1.0;

  if (equalsIgnoringCase(body, "inf") || equalsIgnoringCase(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equalsIgnoringCase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::string_view digits = body;
  auto format = std::chars_format::general;
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    digits = body.substr(2);
    format = std::chars_format::hex;
    // from_chars would also take the words inf and nan after the prefix.
    if (digits.empty() || !(isHexDigit(digits.front()) || digits.front() == '.')) {
      return std::nullopt;
    }
  } else if (!(isDigit(body.front()) || body.front() == '.')) {
    // Rules out blanks, a second sign and the words handled above.
    return std::nullopt;
  }

  double value = 0;
  const char* const end = digits.data() + digits.size();
  const auto [stop, ec] = std::from_chars(digits.data(), end, value, format);
  if (stop != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return sign * std::fabs(outOfRangeValue(body));
  if (ec != std::errc{}) return std::nullopt;
  return sign * value;
}

int64_t roundHalfAway(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  // 2^63 is exact as a double; everything at or above it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (rounded >= kLimit) return std::numeric_limits<int64_t>::max();
  if (rounded < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

}  // namespace orvex
