// The Unicode functions that need ICU, as a module of their own: ICU's
// libraries (and its large data file) are mapped by the first run that
// lower-cases, compares or splits text, never by --help, --version or a
// listing.

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

#include "common/unicode_text_module.h"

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

constexpr IcuTextFunctions kFunctions = {lowercased,        textEquals,
                                         textContains,      matchesMirroringPattern,
                                         trimmedWhitespace, graphemeClusters};

}  // namespace
}  // namespace orvex

ORVEX_MODULE_ENTRY const orvex::IcuTextFunctions* orvex_icu_text(long abi,
                                                                 orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  return &orvex::kFunctions;
}
