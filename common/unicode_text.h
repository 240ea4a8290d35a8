#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// Unicode default lower-case mapping (not locale-specific) of UTF-8 text.
std::string lowercased(std::string_view utf8);

// Identical after canonical composition (NFC).
bool textEquals(std::string_view a, std::string_view b);

// needle occurs in haystack after NFC; an empty needle is never contained.
bool textContains(std::string_view haystack, std::string_view needle);

// Unanchored search of "iphone\s+mirroring|screencontinuity" in the text.
bool matchesMirroringPattern(std::string_view lowercasedQuery);

// White space and line breaks removed from both ends.
std::string trimmedWhitespace(std::string_view utf8);

// The text's extended grapheme clusters, each as its UTF-16 code units.
std::vector<std::u16string> graphemeClusters(std::string_view utf8);

// The code points of UTF-16 units; a lone surrogate becomes U+FFFD.
std::vector<char32_t> codePointsOf(const std::u16string& units);

// Appends one code point as UTF-8 (a surrogate or a value past U+10FFFF as
// U+FFFD).
void appendUtf8(std::string& out, char32_t c);

bool isValidUtf8(std::string_view bytes);

// Valid UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string sanitizedUtf8(std::string_view bytes);

// ISO 8859-1 bytes as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

}  // namespace orvex
