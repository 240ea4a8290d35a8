#include "common/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

#include "common/unicode_text.h"

namespace orvex {

namespace {

// Plain notation for magnitudes a person reads at a glance (sizes, seconds,
// coordinates); exponent notation beyond, where plain digits would run long.
constexpr int kPlainMinExponent = -7;
constexpr int kPlainMaxExponent = 20;

void requireFinite(double value) {
  if (!std::isfinite(value)) {
    throw JsonEncodingError(std::isnan(value) ? "Invalid number value (NaN) in JSON write"
                                              : "Invalid number value (infinite) in JSON write");
  }
}

void appendReal(std::string& out, double value) {
  requireFinite(value);
  // Without a precision, to_chars gives the fewest significant digits that
  // read back to the same double: "d.ddde+XX".
  char scientific[40];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific);
  if (result.ec != std::errc{}) throw JsonEncodingError("Number too long for JSON write");
  const std::string_view text(scientific, static_cast<size_t>(result.ptr - scientific));

  const size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  if (exponent < kPlainMinExponent || exponent > kPlainMaxExponent) {
    out.append(text);
    return;
  }
  // The same digits laid out without an exponent, never with a zero fraction.
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits(1, mantissa.front());
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));  // after the point
  const auto count = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent >= count - 1) {
    out += digits;
    out.append(static_cast<size_t>(exponent - (count - 1)), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(exponent) + 1);
    out.push_back('.');
    out.append(digits, static_cast<size_t>(exponent) + 1);
  }
}

void appendInteger(std::string& out, auto value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The text is meant to be UTF-8 already; ill-formed bytes would make the
  // whole document unreadable, so they become U+FFFD.
  std::string repaired;
  if (!isValidUtf8(text)) {
    repaired = sanitizedUtf8(text);
    text = repaired;
  }
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
}

void appendValue(std::string& out, const JsonValue& value, const JsonOptions& options);

void appendObject(std::string& out, const JsonObject& object, const JsonOptions& options) {
  std::vector<const JsonMember*> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  if (options.sortKeys) {
    // std::string compares as unsigned bytes: UTF-8 byte order.
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonMember* a, const JsonMember* b) { return a->first < b->first; });
  }
  out.push_back('{');
  bool first = true;
  for (const JsonMember* member : members) {
    if (!first) out.push_back(',');
    first = false;
    appendString(out, member->first);
    out.push_back(':');
    appendValue(out, member->second, options);
  }
  out.push_back('}');
}

void appendValue(std::string& out, const JsonValue& value, const JsonOptions& options) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          appendInteger(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          appendReal(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          appendString(out, v);
        } else if constexpr (std::is_same_v<T, JsonArray>) {
          out.push_back('[');
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out.push_back(',');
            appendValue(out, v[i], options);
          }
          out.push_back(']');
        } else {
          appendObject(out, v, options);
        }
      },
      value.storage());
}

}  // namespace

std::string toJson(const JsonValue& value, JsonOptions options) {
  std::string out;
  appendValue(out, value, options);
  return out;
}

std::string shortestReal(double value) {
  std::string out;
  appendReal(out, value);
  return out;
}

std::string realWithFraction(double value) {
  std::string out = shortestReal(value);
  // The exponent form is already unmistakably a real; "1e+300.0" would not be
  // a number at all.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace orvex
