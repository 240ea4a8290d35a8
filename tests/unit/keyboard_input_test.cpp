#include "sck-mjpeg/keyboard_input.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "sck-mjpeg/tool_error.h"
#include "tests/fakes/fake_input.h"

namespace orvex::sck {
namespace {

using fakes::InputCall;
using Recorder = fakes::InputRig;

TEST(KeyCode, LooksUpLowerCasedNamesExactly) {
  struct Case {
    const char* name;
    std::optional<uint16_t> code;
  };
  const std::vector<Case> cases = {
      {"a", 0},          {"A", 0},        {"b", 11},
      {"z", 6},          {"0", 29},       {"5", 23},
      {"6", 22},         {"=", 24},       {"\\", 42},
      {"'", 39},         {"/", 44},       {"enter", 36},
      {"RETURN", 36},    {"Tab", 48},     {"space", 49},
      {"backspace", 51}, {"delete", 51},  {"forwarddelete", 117},
      {"esc", 53},       {"PageUp", 116}, {"pagedown", 121},
      {"home", 115},     {"end", 119},    {"left", 123},
      {"up", 126},       {" a", {}},      {"a ", {}},
      {"`", {}},         {"f5", {}},      {"cmd", {}},
      {"shift", {}},     {"", {}},        {"+", {}},
      {"kp_enter", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(keyCode(c.name), c.code) << "\"" << c.name << "\"";
}

TEST(ParseKeyCombination, ParsesKeyAndModifiers) {
  struct Case {
    const char* keys;
    std::optional<KeyCombination> expected;
  };
  const std::vector<Case> cases = {
      {"cmd+shift+a", KeyCombination{0, 0x120000}},
      {"Ctrl + Alt + Delete", KeyCombination{51, 0xC0000}},
      {"enter", KeyCombination{36, 0}},
      {"Return", KeyCombination{36, 0}},
      {"a+", KeyCombination{0, 0}},
      {"+a", KeyCombination{0, 0}},
      {"a++", KeyCombination{0, 0}},
      {"hyper+a", KeyCombination{0, 0}},
      {"shift+=", KeyCombination{24, kFlagShift}},
      {"meta+command+cmd+c", KeyCombination{8, kFlagCommand}},
      {"option+CONTROL+left", KeyCombination{123, 0xC0000}},
      {" +a", KeyCombination{0, 0}},  // a blank modifier piece is ignored
      {"cmd+f5", std::nullopt},
      {"cmd+", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"a+ ", std::nullopt},  // the blank last piece names no key
      {"ctrl+shift", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseKeyCombination(c.keys), c.expected) << c.keys;
}

TEST(PressKeys, PressesOnceWithFlagsOnBothEvents) {
  Recorder r;
  pressKeys(r.input, r.pacing, "cmd+shift+a");
  EXPECT_EQ(fakes::describeAll(r.log),
            (std::vector<std::string>{"key 0 down 0x120000", "sleep 18000", "key 0 up 0x120000"}));
}

TEST(PressKeys, UnsupportedCombinationIsCode9WithTheTextUnchanged) {
  for (const std::string keys : {"cmd+f5", "cmd+", "", "+", " Ctrl+Nope "}) {
    Recorder r;
    try {
      pressKeys(r.input, r.pacing, keys);
      FAIL() << "no error for " << keys;
    } catch (const ToolError& error) {
      EXPECT_EQ(error.code(), 9);
      EXPECT_EQ(std::string(error.what()), "Unsupported key combination: " + keys);
    }
    EXPECT_TRUE(r.log.empty());
  }
}

TEST(PostKey, WritesEmptyFlagsAndPausesWithinRange) {
  struct Case {
    double fraction;
    uint32_t pause;
  };
  for (const Case& c : std::vector<Case>{{0, 18000}, {1, 54000}, {0.5, 36000}}) {
    Recorder r;
    r.pacing.fraction = c.fraction;
    postKey(r.input, r.pacing, 36);
    EXPECT_EQ(fakes::describeAll(r.log),
              (std::vector<std::string>{"key 36 down 0x0", "sleep " + std::to_string(c.pause),
                                        "key 36 up 0x0"}));
  }
}

TEST(PostKey, FailureIsCode7) {
  struct Case {
    const char* name;
    bool failDown;
    std::vector<std::string> posted;
  };
  const std::vector<Case> cases = {
      {"key-down fails: nothing posted", true, {}},
      {"key-up fails: the down stays for the caller to release",
       false,
       {"key 4 down 0x0", "sleep 18000"}},
  };
  for (const Case& c : cases) {
    Recorder r;
    const bool failDown = c.failDown;
    r.input.failWhen = [failDown](const InputCall& call) {
      return call.kind == InputCall::Kind::key && call.down == failDown;
    };
    try {
      postKey(r.input, r.pacing, 4);
      FAIL() << c.name;
    } catch (const ToolError& error) {
      EXPECT_EQ(error.code(), 7);
      EXPECT_STREQ(error.what(), "Could not create keyboard event");
    }
    EXPECT_EQ(fakes::describeAll(r.log), c.posted) << c.name;
  }
}

TEST(TypeUnicode, OnePairPerUserPerceivedCharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::u16string> characters;
  };
  const std::vector<Case> cases = {
      {"accented", "h\xC3\xA9llo", {u"h", u"\u00e9", u"l", u"l", u"o"}},
      {"decomposed accent", "e\xCC\x81!", {u"e\u0301", u"!"}},
      {"emoji with skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {u"\U0001F44D\U0001F3FD"}},
      {"line feed and tab", "a\n\tb", {u"a", u"\n", u"\t", u"b"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    Recorder r;
    typeUnicode(r.input, r.pacing, c.text);
    std::vector<std::string> expected;
    for (const std::u16string& character : c.characters) {
      expected.push_back("unicode " + fakes::utf8(character) + " down");
      expected.push_back("sleep 9000");
      expected.push_back("unicode " + fakes::utf8(character) + " up");
      expected.push_back("sleep 8000");
    }
    EXPECT_EQ(fakes::describeAll(r.log), expected) << c.name;
  }
}

TEST(TypeUnicode, ThumbsUpWithSkinToneCarriesFourUnits) {
  Recorder r;
  typeUnicode(r.input, r.pacing, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
  ASSERT_EQ(r.log.size(), 4u);
  EXPECT_EQ(r.log[0].units.size(), 4u);
  EXPECT_EQ(r.log[2].units, r.log[0].units);
}

TEST(TypeUnicode, PausesSpanTheirRanges) {
  Recorder r;
  r.pacing.fraction = 1;
  typeUnicode(r.input, r.pacing, "x");
  EXPECT_EQ(fakes::describeAll(r.log), (std::vector<std::string>{"unicode x down", "sleep 31000",
                                                                 "unicode x up", "sleep 42000"}));
}

TEST(TypeUnicode, FailureIsCode8AndKeepsWhatWasTyped) {
  Recorder r;
  r.input.failWhen = [](const InputCall& call) {
    return call.kind == InputCall::Kind::unicode && call.units == u"c";
  };
  try {
    typeUnicode(r.input, r.pacing, "abcd");
    FAIL() << "no error";
  } catch (const ToolError& error) {
    EXPECT_EQ(error.code(), 8);
    EXPECT_STREQ(error.what(), "Could not create Unicode keyboard event");
  }
  std::vector<std::string> typed;
  for (const InputCall& call : r.log) {
    if (call.kind == InputCall::Kind::unicode) typed.push_back(fakes::describe(call));
  }
  EXPECT_EQ(typed, (std::vector<std::string>{"unicode a down", "unicode a up", "unicode b down",
                                             "unicode b up"}));
}

}  // namespace
}  // namespace orvex::sck
