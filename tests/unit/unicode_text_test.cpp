#include "common/unicode_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {
namespace {

TEST(UnicodeText, LowercasedWithTheDefaultMapping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"iPhone Mirroring", "iphone mirroring"},
      {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},                  // ÀÉ -> àé
      {"I", "i"},                                                // no Turkish dotless i
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + combining dot
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
      {"ORVEXTERM", "orvexterm"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(lowercased(text), expected) << text;
  }
}

TEST(UnicodeText, EqualsAndContainsUnderCanonicalEquivalence) {
  const std::string composed = "caf\xC3\xA9";     // café, é precomposed
  const std::string decomposed = "cafe\xCC\x81";  // e + combining acute
  EXPECT_TRUE(textEquals(composed, decomposed));
  EXPECT_TRUE(textEquals("", ""));
  EXPECT_FALSE(textEquals("cafe", composed));
  EXPECT_TRUE(textContains("my " + decomposed + " window", composed));
  EXPECT_TRUE(textContains("iphone mirroring", "mirror"));
  EXPECT_FALSE(textContains("iphone", "iphone mirroring"));
  // No text contains the empty text, not even the empty text.
  EXPECT_FALSE(textContains("anything", ""));
  EXPECT_FALSE(textContains("", ""));
}

TEST(UnicodeText, MirroringPattern) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"iphone mirroring", true},
      {"open iphone \t\n mirroring now", true},
      {"iphone\xC2\xA0mirroring", true},  // no-break space is white space
      {"iphonemirroring", false},
      {"com.apple.screencontinuity", true},
      {"iphone", false},
      {"mirroring iphone", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(matchesMirroringPattern(text), expected) << text;
  }
}

TEST(UnicodeText, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" iphone ", "iphone"},
      {"\n\t iphone/ipad\r\n", "iphone/ipad"},
      {"\xC2\xA0"
       "device viewer"
       "\xE3\x80\x80",
       "device viewer"},                         // NBSP, ideographic space
      {"\xE2\x80\xA8mirror\xC2\x85", "mirror"},  // LS, NEL
      {"   ", ""},
      {"", ""},
      {"a  b", "a  b"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(trimmedWhitespace(text), expected) << text;
  }
}

TEST(UnicodeText, GraphemeClusters) {
  struct Case {
    std::string text;
    std::vector<std::u16string> clusters;
  };
  const std::vector<Case> cases = {
      {"ab", {u"a", u"b"}},
      {"e\xCC\x81x", {u"e\u0301", u"x"}},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {u"\U0001F44D\U0001F3FD"}},  // thumbs up, skin tone
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", {u"\U0001F1EB\U0001F1F7", u"!"}},  // flag, then !
      {"\r\n", {u"\r\n"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graphemeClusters(c.text), c.clusters) << c.text;
  }
}

TEST(UnicodeText, Utf8ValidityAndRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"a\xFF"
       "b",
       false, "a" + fffd + "b"},
      {"\xC0\xAF", false, fffd + fffd},                        // overlong solidus
      {"\xE0\x80\xAF", false, fffd + fffd + fffd},             // overlong, three bytes
      {"\xED\xA0\x80", false, fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE6\x97", false, fffd},                               // truncated: one maximal subpart
      {"x\xC3", false, "x" + fffd},
      // The standard's example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.repaired;
    EXPECT_EQ(sanitizedUtf8(c.bytes), c.repaired);
    EXPECT_TRUE(isValidUtf8(sanitizedUtf8(c.bytes)));
  }
}

TEST(UnicodeText, Latin1ToUtf8) {
  EXPECT_EQ(latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(latin1ToUtf8("\xFF\x80"), "\xC3\xBF\xC2\x80");
  EXPECT_EQ(latin1ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(latin1ToUtf8(""), "");
}

TEST(CodePointsOf, JoinsSurrogatePairsAndReplacesLoneSurrogates) {
  struct Case {
    std::u16string units;
    std::vector<char32_t> expected;
  };
  const std::vector<Case> cases = {
      {u"", {}},
      {u"a\u00e9", {U'a', U'\u00e9'}},
      {u"\U0001F44D\U0001F3FD", {U'\U0001F44D', U'\U0001F3FD'}},
      {std::u16string{char16_t{0xD83D}}, {0xFFFD}},              // high surrogate at the end
      {std::u16string{char16_t{0xDC4D}, u'x'}, {0xFFFD, U'x'}},  // low surrogate alone
      {std::u16string{char16_t{0xD83D}, u'x'}, {0xFFFD, U'x'}},  // high one not followed by a low
  };
  for (const Case& c : cases) EXPECT_EQ(codePointsOf(c.units), c.expected);
}

TEST(AppendUtf8, EncodesEachLengthAndReplacesWhatIsNoCharacter) {
  struct Case {
    char32_t c;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {U'a', "a"},
      {U'\u00e9', "\xC3\xA9"},
      {U'\u2713', "\xE2\x9C\x93"},
      {U'\U0001F44D', "\xF0\x9F\x91\x8D"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
      {char32_t{0xD800}, "\xEF\xBF\xBD"},    // a surrogate
      {char32_t{0x110000}, "\xEF\xBF\xBD"},  // past the last code point
  };
  for (const Case& c : cases) {
    std::string out = "x";
    appendUtf8(out, c.c);
    EXPECT_EQ(out, "x" + c.expected) << static_cast<uint32_t>(c.c);
  }
}

}  // namespace
}  // namespace orvex
