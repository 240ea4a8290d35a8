// The keys that type a keysym on a layout, from the XKB data libxkbcommon
// compiles (the same data Mutter builds its keymaps from).

#include "platform/keys/layout_keys.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::keys {
namespace {

// Evdev keycodes (linux/input-event-codes.h).
constexpr uint32_t kKeyQ = 16;
constexpr uint32_t kKeyY = 21;
constexpr uint32_t kKeyA = 30;
constexpr uint32_t kKeySemicolon = 39;
constexpr uint32_t kKeyLeftShift = 42;
constexpr uint32_t kKeyZ = 44;
constexpr uint32_t kKeyEnter = 28;

TEST(LayoutKeys, FindsEachCharacterOnItsKeyWithTheModifiersItsLevelNeeds) {
  struct Case {
    std::string layout;
    char32_t character;
    std::optional<uint32_t> key;  // absent: the layout has no key for it
    size_t modifiers;
  };
  const std::vector<Case> cases = {
      {"us", U'a', kKeyA, 0},
      {"us", U'A', kKeyA, 1},
      {"us", U'y', kKeyY, 0},
      {"us", U'\n', kKeyEnter, 0},
      {"us", U'\u00e9', std::nullopt, 0},  // é
      {"us", U'\u2713', std::nullopt, 0},  // ✓
      {"de", U'y', kKeyZ, 0},
      {"de", U'z', kKeyY, 0},
      {"de", U'\u00f6', kKeySemicolon, 0},  // ö
      {"de", U'@', kKeyQ, 1},               // AltGr+Q
      {"de", U'\u00e9', std::nullopt, 0},   // é: only through a dead key
      {"de", U'\u4e2d', std::nullopt, 0},   // 中
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout + " U+" + std::to_string(static_cast<uint32_t>(c.character)));
    const std::unique_ptr<LayoutKeys> keys = LayoutKeys::compile(c.layout);
    ASSERT_NE(keys, nullptr);
    const std::optional<KeyStroke> stroke =
        keys->strokeFor(LayoutKeys::keysymForCodePoint(c.character));
    ASSERT_EQ(stroke.has_value(), c.key.has_value());
    if (!stroke) continue;
    EXPECT_EQ(stroke->key, *c.key);
    EXPECT_EQ(stroke->modifiers.size(), c.modifiers);
  }
}

TEST(LayoutKeys, ShiftIsTheShiftKeyAndAltGrIsALevelThreeKey) {
  const std::unique_ptr<LayoutKeys> us = LayoutKeys::compile("us");
  ASSERT_NE(us, nullptr);
  EXPECT_EQ(us->strokeFor(LayoutKeys::keysymForCodePoint(U'A'))->modifiers,
            std::vector<uint32_t>{kKeyLeftShift});
  const std::unique_ptr<LayoutKeys> de = LayoutKeys::compile("de");
  ASSERT_NE(de, nullptr);
  const std::optional<KeyStroke> at = de->strokeFor(LayoutKeys::keysymForCodePoint(U'@'));
  ASSERT_TRUE(at.has_value());
  ASSERT_EQ(at->modifiers.size(), 1u);
  // The key that gives ISO_Level3_Shift unshifted: evdev's LVL3 or right Alt.
  EXPECT_NE(at->modifiers[0], kKeyLeftShift);
  EXPECT_EQ(de->strokeFor(0xfe03)->key, at->modifiers[0]);  // ISO_Level3_Shift itself
}

// The keymap a compositor sends its clients, as XKB's text: a German one
// has y where a US keyboard has z.
TEST(LayoutKeys, ACompositorsKeymapTextCompilesAndAnythingElseDoesNot) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  ASSERT_NE(context, nullptr);
  const xkb_rule_names names{"evdev", "pc105", "de", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ASSERT_NE(keymap, nullptr);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::string keymapText = text;
  free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);

  const std::unique_ptr<LayoutKeys> keys = LayoutKeys::fromKeymap(keymapText);
  ASSERT_NE(keys, nullptr);
  const std::optional<KeyStroke> y = keys->strokeFor(LayoutKeys::keysymForCodePoint(U'y'));
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(y->key, kKeyZ);
  EXPECT_EQ(LayoutKeys::fromKeymap("not a keymap"), nullptr);
  EXPECT_EQ(LayoutKeys::fromKeymap(""), nullptr);
}

TEST(LayoutKeys, InputSourceIdsNameLayoutAndVariant) {
  EXPECT_EQ(layoutAndVariant("de+nodeadkeys"),
            (std::pair<std::string, std::string>{"de", "nodeadkeys"}));
  EXPECT_EQ(layoutAndVariant("us"), (std::pair<std::string, std::string>{"us", ""}));
  EXPECT_EQ(LayoutKeys::compile("no-such-layout"), nullptr);
  const std::unique_ptr<LayoutKeys> variant = LayoutKeys::compile("de+nodeadkeys");
  ASSERT_NE(variant, nullptr);
  // Without dead keys the acute accent is a character of its own.
  EXPECT_TRUE(variant->strokeFor(LayoutKeys::keysymForCodePoint(U'\u00b4')).has_value());
}

}  // namespace
}  // namespace orvex::keys
