#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::keys {

// One key press that gives a keysym on a layout: the evdev keycodes of the
// modifier keys to hold (Shift, AltGr), then the key itself.
struct KeyStroke {
  std::vector<uint32_t> modifiers;
  uint32_t key = 0;
};

// An XKB layout (as GNOME's input sources name it: "us", "de",
// "de+nodeadkeys") compiled with libxkbcommon, and the keys that give each
// keysym on it. Evdev keycodes are XKB keycodes minus 8.
class LayoutKeys {
 public:
  // Absent when the layout (or its variant) is unknown to the XKB data.
  static std::unique_ptr<LayoutKeys> compile(const std::string& inputSource);
  // The keymap a compositor hands its clients (XKB's text form); absent
  // when it does not compile.
  static std::unique_ptr<LayoutKeys> fromKeymap(const std::string& keymapText);
  ~LayoutKeys();
  LayoutKeys(const LayoutKeys&) = delete;
  LayoutKeys& operator=(const LayoutKeys&) = delete;

  // The press with the fewest modifiers that gives the keysym, preferring
  // the lowest keycode; absent when the layout has no such key, or only one
  // that needs a modifier without a key of its own.
  std::optional<KeyStroke> strokeFor(uint32_t keysym) const;
  // The keysym of a character as XKB names it; 0 for none.
  static uint32_t keysymForCodePoint(char32_t c);
  // The XKB name of the key position with this XKB keycode ("AC01"); empty
  // for a keycode the keymap does not have.
  std::string keyName(uint32_t xkbKeycode) const;

 private:
  LayoutKeys() = default;
  std::optional<uint32_t> keyGiving(uint32_t keysym) const;  // on level 1, without modifiers

  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// The XKB layout and variant of an input-source id: "de+nodeadkeys" is
// {"de", "nodeadkeys"}.
std::pair<std::string, std::string> layoutAndVariant(const std::string& inputSource);

}  // namespace orvex::keys
