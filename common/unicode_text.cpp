#include "common/unicode_text.h"

#include "common/loadable_module.h"
#include "common/unicode_text_module.h"

namespace orvex {

namespace {

constexpr ModuleSpec kTextModule{"text", "The Unicode text functions", "orvex"};

// ICU's functions, from the text module loaded by the first call that needs
// them. Throws ModuleError when it cannot be loaded.
const IcuTextFunctions& icu() {
  static const IcuTextFunctions* const functions =
      fromModule<const IcuTextFunctions>(kTextModule, "orvex_icu_text");
  return *functions;
}

// One code point of well-formed UTF-8 at `at`, or the length of the
// maximal ill-formed subpart there (at least 1 byte).
struct Decoded {
  bool valid = false;
  size_t length = 1;
};

Decoded decodeUtf8(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {true, 1};
  size_t trailing = 0;
  unsigned char low = 0x80;   // allowed range of the first trailing byte
  unsigned char high = 0xBF;  // (narrower after E0, ED, F0 and F4)
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {false, 1};
  }
  for (size_t k = 1; k <= trailing; ++k) {
    if (at + k >= bytes.size()) return {false, k};
    const unsigned char b = byte(at + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {false, k};
  }
  return {true, trailing + 1};
}

}  // namespace

std::string lowercased(std::string_view utf8) { return icu().lowercased(utf8); }

bool textEquals(std::string_view a, std::string_view b) { return icu().textEquals(a, b); }

bool textContains(std::string_view haystack, std::string_view needle) {
  return icu().textContains(haystack, needle);
}

bool matchesMirroringPattern(std::string_view lowercasedQuery) {
  return icu().matchesMirroringPattern(lowercasedQuery);
}

std::string trimmedWhitespace(std::string_view utf8) { return icu().trimmedWhitespace(utf8); }

std::vector<std::u16string> graphemeClusters(std::string_view utf8) {
  return icu().graphemeClusters(utf8);
}

bool isValidUtf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const Decoded d = decodeUtf8(bytes, at);
    if (!d.valid) return false;
    at += d.length;
  }
  return true;
}

std::string sanitizedUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const Decoded d = decodeUtf8(bytes, at);
    if (d.valid) {
      out.append(bytes.substr(at, d.length));
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
    }
    at += d.length;
  }
  return out;
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

std::vector<char32_t> codePointsOf(const std::u16string& units) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    out.push_back(c);
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace orvex
