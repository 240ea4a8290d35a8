// Keys and text typed as evdev key presses on a real XKB layout, with the
// clipboard for what the layout lacks, against a fake key sink and
// clipboard.

#include "platform/keys/key_typing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform_error.h"
#include "tests/fakes/fake_paste_clipboard.h"

namespace orvex::keys {
namespace {

using Entries = std::vector<std::string>;

class KeyTypingTest : public ::testing::Test {
 protected:
  KeyTypingTest() {
    typing_.setLayout(LayoutKeys::compile("us"));
    board_ = std::make_shared<fakes::FakePasteClipboard>(log_);
  }

  // A key-down and its key-up of the text.
  bool type(const std::u16string& units) {
    const bool down = typing_.text(units, true);
    return typing_.text(units, false) && down;
  }

  fakes::TypingLog log_;
  std::shared_ptr<fakes::FakePasteClipboard> board_;
  int opened_ = 0;
  bool openFails_ = false;
  KeyTyping typing_{[this](uint32_t key, bool down) { return log_.key(key, down); },
                    [this]() -> std::shared_ptr<PasteClipboard> {
                      ++opened_;
                      if (openFails_) throw PlatformError("KDE", 1, "no clipboard");
                      return board_;
                    }};
};

TEST_F(KeyTypingTest, TypesWhatTheLayoutHasOnItsKeysAndPastesTheRest) {
  struct Case {
    std::string name;
    std::u16string units;
    PasteKeys pasteKeys;
    Entries expected;
  };
  // Evdev: 28 Return, 15 Tab, 30 A, 42 left Shift, 29 left Control, 47 V,
  // 110 Insert.
  const std::vector<Case> cases = {
      {"a", u"a", PasteKeys::controlV, {"+30", "-30"}},
      {"capital A: Shift around A", u"A", PasteKeys::controlV, {"+42", "+30", "-30", "-42"}},
      {"line feed", u"\n", PasteKeys::controlV, {"+28", "-28"}},
      {"carriage return and line feed: one Return", u"\r\n", PasteKeys::controlV, {"+28", "-28"}},
      {"tab", u"\t", PasteKeys::controlV, {"+15", "-15"}},
      {"e acute, pasted with Ctrl+V",
       u"\u00e9",
       PasteKeys::controlV,
       {"offer \xC3\xA9", "+29", "+47", "-47", "-29", "wait"}},
      {"a thumb with its skin tone, pasted whole",
       u"\U0001F44D\U0001F3FD",
       PasteKeys::controlV,
       {"offer \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "+29", "+47", "-47", "-29", "wait"}},
      {"in a VTE terminal: Ctrl+Shift+Insert",
       u"\u2713",
       PasteKeys::controlShiftInsert,
       {"offer \xE2\x9C\x93", "+29", "+42", "+110", "-110", "-42", "-29", "wait"}},
      {"in kitty: Ctrl+Shift+V",
       u"\u4e2d",
       PasteKeys::controlShiftV,
       {"offer \xE4\xB8\xAD", "+29", "+42", "+47", "-47", "-42", "-29", "wait"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.entries.clear();
    typing_.setPasteKeys(c.pasteKeys);
    EXPECT_TRUE(type(c.units));
    EXPECT_EQ(log_.entries, c.expected);
  }
  // One clipboard for the whole run, given back once.
  EXPECT_EQ(opened_, 1);
  log_.entries.clear();
  typing_.restoreClipboard();
  typing_.restoreClipboard();
  EXPECT_EQ(log_.entries, Entries{"restore"});
}

TEST_F(KeyTypingTest, VirtualKeysTakeTheFlagsModifiersAroundThem) {
  struct Case {
    std::string name;
    uint16_t virtualKey;
    EventFlags flags;
    Entries expected;
  };
  const std::vector<Case> cases = {
      {"a", 0, 0, {"+30", "-30"}},
      {"command is Control", 0, kFlagCommand, {"+29", "+30", "-30", "-29"}},
      {"control, alt and shift in that order",
       0,
       kFlagShift | kFlagAlternate | kFlagControl,
       {"+29", "+56", "+42", "+30", "-30", "-42", "-56", "-29"}},
      {"Return", 36, 0, {"+28", "-28"}},
      {"left arrow", 123, kFlagShift, {"+42", "+105", "-105", "-42"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.entries.clear();
    EXPECT_TRUE(typing_.key(c.virtualKey, true, c.flags));
    EXPECT_TRUE(typing_.key(c.virtualKey, false, c.flags));
    EXPECT_EQ(log_.entries, c.expected);
  }
}

TEST_F(KeyTypingTest, RefusesWhatItCannotTypeWithoutPostingAnything) {
  EXPECT_FALSE(typing_.key(10, true, 0));  // no key in the table
  KeyTyping noLayout([this](uint32_t key, bool down) { return log_.key(key, down); },
                     [this] { return board_; });
  EXPECT_FALSE(noLayout.key(0, true, 0));
  EXPECT_FALSE(noLayout.text(u"a", true));
  EXPECT_TRUE(log_.entries.empty());

  // A refused offer sends no paste key; a clipboard that cannot be opened
  // neither.
  board_->acceptOffers = false;
  EXPECT_FALSE(typing_.text(u"\u00e9", true));
  EXPECT_EQ(log_.entries, Entries{"offer \xC3\xA9"});
  log_.entries.clear();
  KeyTyping noClipboard(
      [this](uint32_t key, bool down) { return log_.key(key, down); },
      []() -> std::shared_ptr<PasteClipboard> { throw PlatformError("KDE", 1, "no clipboard"); });
  noClipboard.setLayout(LayoutKeys::compile("us"));
  EXPECT_FALSE(noClipboard.text(u"\u00e9", true));
  EXPECT_TRUE(log_.entries.empty());

  // A paste the application never read fails the character.
  board_->acceptOffers = true;
  board_->pasteRead = false;
  EXPECT_FALSE(typing_.text(u"\u00e9", true));
}

TEST_F(KeyTypingTest, ReleaseHeldLetsGoOfEveryKeyStillDownInReverseOrder) {
  ASSERT_TRUE(typing_.key(0, true, kFlagCommand | kFlagShift));  // held mid-gesture
  ASSERT_TRUE(typing_.text(u"B", true));
  log_.entries.clear();
  typing_.releaseHeld();
  EXPECT_EQ(log_.entries, (Entries{"-48", "-42", "-30", "-42", "-29"}));
  log_.entries.clear();
  typing_.releaseHeld();
  EXPECT_TRUE(log_.entries.empty());

  // A press the sink refused is not held.
  log_.refusedKeys = {30};
  EXPECT_FALSE(typing_.key(0, true, kFlagShift));
  log_.refusedKeys.clear();
  log_.entries.clear();
  typing_.releaseHeld();
  EXPECT_EQ(log_.entries, Entries{"-42"});
}

TEST_F(KeyTypingTest, InterruptReachesAnOpenClipboardOnly) {
  typing_.interruptPaste();
  EXPECT_TRUE(log_.entries.empty());
  ASSERT_TRUE(type(u"\u00e9"));
  log_.entries.clear();
  typing_.interruptPaste();
  EXPECT_EQ(log_.entries, Entries{"interrupt"});
}

TEST_F(KeyTypingTest, OtherLayoutsTypeOnTheirOwnKeys) {
  typing_.setLayout(LayoutKeys::compile("de"));
  ASSERT_TRUE(type(u"y"));
  ASSERT_TRUE(type(u"@"));  // AltGr (the first level-three key, 84) and Q
  EXPECT_EQ(log_.entries, (Entries{"+44", "-44", "+84", "+16", "-16", "-84"}));
}

TEST(PasteKeysFor, ChoosesByTheNamesTheDesktopGivesTheWindow) {
  struct Case {
    std::vector<std::string> names;
    PasteKeys expected;
  };
  const std::vector<Case> cases = {
      {{"org.orvex.Fixture", "orvex-gtk-fixture"}, PasteKeys::controlV},
      {{"org.gnome.Terminal", ""}, PasteKeys::controlShiftInsert},
      {{"", "org.gnome.Console"}, PasteKeys::controlShiftInsert},
      {{"KITTY"}, PasteKeys::controlShiftV},
      {{"foot", "terminal"}, PasteKeys::controlShiftV},  // its own keys win
      {{}, PasteKeys::controlV},
  };
  for (const Case& c : cases) {
    const std::string a = c.names.size() > 0 ? c.names[0] : "";
    const std::string b = c.names.size() > 1 ? c.names[1] : "";
    EXPECT_EQ(pasteKeysFor({a, b}), c.expected) << a << " " << b;
  }
}

}  // namespace
}  // namespace orvex::keys
