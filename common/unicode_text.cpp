#include "common/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

namespace orvex {

namespace {

icu::UnicodeString fromUtf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Canonical composition; text ICU cannot normalise is compared as it is.
icu::UnicodeString nfc(std::string_view utf8) {
  icu::UnicodeString text = fromUtf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) return text;
  icu::UnicodeString composed = normalizer->normalize(text, status);
  return U_SUCCESS(status) ? composed : text;
}

const icu::RegexPattern* mirroringPattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString(u"iphone\\s+mirroring|screencontinuity"), 0, parseError, status));
    if (U_FAILURE(status)) compiled.reset();
    return compiled;
  }();
  return pattern.get();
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

std::string lowercased(std::string_view utf8) {
  icu::UnicodeString text = fromUtf8(utf8);
  // The root locale has no tailoring: the default full mapping.
  text.toLower(icu::Locale::getRoot());
  return toUtf8(text);
}

bool textEquals(std::string_view a, std::string_view b) { return nfc(a) == nfc(b); }

bool textContains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return false;
  const icu::UnicodeString composedNeedle = nfc(needle);
  if (composedNeedle.isEmpty()) return false;
  return nfc(haystack).indexOf(composedNeedle) >= 0;
}

bool matchesMirroringPattern(std::string_view lowercasedQuery) {
  const icu::RegexPattern* pattern = mirroringPattern();
  if (pattern == nullptr) return false;
  const icu::UnicodeString text = fromUtf8(lowercasedQuery);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

std::string trimmedWhitespace(std::string_view utf8) {
  const icu::UnicodeString text = fromUtf8(utf8);
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start) {
    const int32_t previous = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(previous))) break;
    end = previous;
  }
  return toUtf8(icu::UnicodeString(text, start, end - start));
}

std::vector<std::u16string> graphemeClusters(std::string_view utf8) {
  const icu::UnicodeString text = fromUtf8(utf8);
  std::vector<std::u16string> clusters;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    // Without break rules, every code point stands alone.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
      const int32_t next = text.moveIndex32(i, 1);
      clusters.emplace_back(text.getBuffer() + i, static_cast<size_t>(next - i));
    }
    return clusters;
  }
  breaks->setText(text);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    clusters.emplace_back(text.getBuffer() + start, static_cast<size_t>(end - start));
  }
  return clusters;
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

}  // namespace orvex
