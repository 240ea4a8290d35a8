// What the GNOME event tap makes of the events the shell reports: buttons,
// keys (key code by position, modifiers, text) and wheel clicks, and which
// events it leaves out.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/gnome/gnome_input_listening.h"
#include "platform/keys/layout_keys.h"

namespace orvex::gnome {
namespace {

using Kind = ShellInputEvent::Kind;

ShellInputEvent shellEvent(Kind kind, uint32_t code, uint32_t keysym = 0, std::string text = {},
                           uint32_t state = 0) {
  ShellInputEvent event;
  event.kind = kind;
  event.time = 4294967000u;  // near the wrap: passed on as it is
  event.location = Point{10.5, 20.25};
  event.code = code;
  event.keysym = keysym;
  event.text = std::move(text);
  event.state = state;
  return event;
}

class GnomeEventTapTest : public ::testing::Test {
 protected:
  std::optional<TapEvent> convert(const ShellInputEvent& event) {
    return tapEventFor(event, [this](uint32_t keycode) {
      return names_ != nullptr ? names_->keyName(keycode) : std::string();
    });
  }
  std::unique_ptr<keys::LayoutKeys> names_ = keys::LayoutKeys::compile("us");
};

TEST_F(GnomeEventTapTest, ButtonsByClutterNumber) {
  struct Case {
    Kind kind;
    uint32_t button;
    std::optional<TapEvent::Kind> expected;
    PointerButton which;
  };
  for (const Case& c :
       {Case{Kind::buttonPress, 1, TapEvent::Kind::buttonDown, PointerButton::left},
        Case{Kind::buttonRelease, 1, TapEvent::Kind::buttonUp, PointerButton::left},
        Case{Kind::buttonPress, 2, TapEvent::Kind::buttonDown, PointerButton::middle},
        Case{Kind::buttonRelease, 3, TapEvent::Kind::buttonUp, PointerButton::right},
        Case{Kind::buttonPress, 8, std::nullopt, PointerButton::left}}) {
    const std::optional<TapEvent> tap = convert(shellEvent(c.kind, c.button));
    ASSERT_EQ(tap.has_value(), c.expected.has_value()) << c.button;
    if (!tap) continue;
    EXPECT_EQ(tap->kind, *c.expected) << c.button;
    EXPECT_EQ(tap->button, c.which) << c.button;
    EXPECT_EQ(tap->serverTime, 4294967000u);
    EXPECT_EQ(tap->location.x, 10.5);
    EXPECT_EQ(tap->location.y, 20.25);
  }
}

TEST_F(GnomeEventTapTest, KeysByPositionWithModifiersAndText) {
  ASSERT_NE(names_, nullptr) << "the XKB data is missing";
  struct Case {
    const char* what;
    uint32_t keycode;  // XKB keycode (evdev + 8)
    uint32_t keysym;
    const char* text;
    uint32_t state;
    uint16_t code;
    EventFlags flags;
    const char* expectedText;
  };
  for (const Case& c : {
           Case{"a", 38, 0x61, "a", 0, 0, 0, "a"},
           Case{"shift+a", 38, 0x41, "A", 0x1, 0, kFlagShift, "A"},
           Case{"ctrl+c gives its control character", 54, 0x63, "c", 0x4, 8, kFlagControl, "\x03"},
           Case{"ctrl+2 gives none", 11, 0x32, "2", 0x4, 19, kFlagControl, ""},
           Case{"alt+shift+y", 29, 0x59, "Y", 0x9, 16, kFlagAlternate | kFlagShift, "Y"},
           Case{"super+Return", 36, 0xff0d, "\r", 0x40, 36, kFlagCommand, "\r"},
           Case{"é with ctrl keeps its text", 38, 0xe9, "é", 0x4, 0, kFlagControl, "é"},
           Case{"a key off the table", 255, 0x1008ff13, "", 0, kNoVirtualKey, 0, ""},
       }) {
    const std::optional<TapEvent> tap =
        convert(shellEvent(Kind::keyPress, c.keycode, c.keysym, c.text, c.state));
    ASSERT_TRUE(tap.has_value()) << c.what;
    EXPECT_EQ(tap->kind, TapEvent::Kind::keyDown) << c.what;
    EXPECT_EQ(tap->keyCode, c.code) << c.what;
    EXPECT_EQ(tap->flags, c.flags) << c.what;
    EXPECT_EQ(tap->text, c.expectedText) << c.what;
  }
}

TEST_F(GnomeEventTapTest, ModifierKeysAloneMakeNoEvent) {
  for (const uint32_t keysym : {0xffe1u, 0xffe3u, 0xffe9u, 0xffebu, 0xfe03u, 0xff7fu}) {
    EXPECT_FALSE(convert(shellEvent(Kind::keyPress, 50, keysym)).has_value()) << keysym;
  }
}

TEST_F(GnomeEventTapTest, WheelClicksByDirection) {
  struct Case {
    uint32_t direction;
    int32_t dy;
    int32_t dx;
  };
  for (const Case& c : {Case{0, 1, 0}, Case{1, -1, 0}, Case{2, 0, 1}, Case{3, 0, -1}}) {
    const std::optional<TapEvent> tap = convert(shellEvent(Kind::scroll, c.direction));
    ASSERT_TRUE(tap.has_value()) << c.direction;
    EXPECT_EQ(tap->kind, TapEvent::Kind::scrollWheel);
    EXPECT_EQ(tap->scrollDeltaY, c.dy) << c.direction;
    EXPECT_EQ(tap->scrollDeltaX, c.dx) << c.direction;
    EXPECT_EQ(tap->location.x, 10.5);
  }
  EXPECT_FALSE(convert(shellEvent(Kind::scroll, 4)).has_value());  // smooth: not a click
}

}  // namespace
}  // namespace orvex::gnome
