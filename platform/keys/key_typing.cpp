#include "platform/keys/key_typing.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/unicode_text.h"
#include "platform/keys/virtual_keys.h"
#include "platform/platform_error.h"

namespace orvex::keys {

namespace {

std::vector<char32_t> codePoints(const std::u16string& units) {
  std::vector<char32_t> out = codePointsOf(units);
  // A carriage return and line feed pair is one line break.
  if (out == std::vector<char32_t>{U'\r', U'\n'}) return {U'\n'};
  return out;
}

}  // namespace

PasteKeys pasteKeysFor(std::initializer_list<std::string_view> names) {
  static constexpr const char* kOwnKeyTerminals[] = {"kitty", "alacritty", "foot", "wezterm"};
  static constexpr const char* kTerminals[] = {"terminal", "term",  "console",   "vte",
                                               "tilix",    "guake", "terminator"};
  std::string all;
  for (std::string_view name : names) {
    for (char c : name) all += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    all += ' ';
  }
  for (const char* word : kOwnKeyTerminals) {
    if (all.find(word) != std::string::npos) return PasteKeys::controlShiftV;
  }
  for (const char* word : kTerminals) {
    if (all.find(word) != std::string::npos) return PasteKeys::controlShiftInsert;
  }
  return PasteKeys::controlV;
}

KeyTyping::KeyTyping(KeyPoster post, ClipboardOpener openClipboard)
    : post_(std::move(post)), openClipboard_(std::move(openClipboard)) {}

void KeyTyping::setLayout(std::unique_ptr<LayoutKeys> layout) { layout_ = std::move(layout); }

bool KeyTyping::pressKey(uint32_t key, bool down) {
  if (!post_(key, down)) return false;
  if (down) {
    heldKeys_.push_back(key);
  } else {
    heldKeys_.erase(std::remove(heldKeys_.begin(), heldKeys_.end(), key), heldKeys_.end());
  }
  return true;
}

// Presses the keys in order, or releases them in reverse order.
bool KeyTyping::postKeys(const std::vector<uint32_t>& keys, bool down) {
  bool ok = true;
  if (down) {
    for (uint32_t key : keys) ok = pressKey(key, true) && ok;
  } else {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) ok = pressKey(*it, false) && ok;
  }
  return ok;
}

// The key-up of the last key-down: its keys released in reverse order.
bool KeyTyping::releaseStroke() {
  const bool ok = postKeys(strokeKeys_, false);
  strokeKeys_.clear();
  return ok;
}

uint32_t KeyTyping::keyFor(uint32_t keysym, uint32_t fallback) const {
  const std::optional<KeyStroke> stroke = layout_ ? layout_->strokeFor(keysym) : std::nullopt;
  return stroke && stroke->modifiers.empty() ? stroke->key : fallback;
}

bool KeyTyping::key(uint16_t virtualKey, bool down, EventFlags flags) {
  const uint32_t keysym = keysymForVirtualKey(virtualKey);
  if (keysym == XKB_KEY_NoSymbol || !layout_) return false;
  if (!down) return releaseStroke();
  const std::optional<KeyStroke> stroke = layout_->strokeFor(keysym);
  if (!stroke) return false;
  std::vector<uint32_t> keys;
  if ((flags & (kFlagControl | kFlagCommand)) != 0) {
    keys.push_back(keyFor(XKB_KEY_Control_L, KEY_LEFTCTRL));
  }
  if ((flags & kFlagAlternate) != 0) keys.push_back(keyFor(XKB_KEY_Alt_L, KEY_LEFTALT));
  if ((flags & kFlagShift) != 0) keys.push_back(keyFor(XKB_KEY_Shift_L, KEY_LEFTSHIFT));
  for (uint32_t modifier : stroke->modifiers) {
    if (std::find(keys.begin(), keys.end(), modifier) == keys.end()) keys.push_back(modifier);
  }
  keys.push_back(stroke->key);
  strokeKeys_ = keys;
  return postKeys(keys, true);
}

bool KeyTyping::text(const std::u16string& units, bool down) {
  if (!layout_) return false;
  if (!down) return releaseStroke();
  const std::vector<char32_t> points = codePoints(units);
  std::optional<KeyStroke> stroke;
  if (points.size() == 1) {
    const uint32_t keysym = LayoutKeys::keysymForCodePoint(points.front());
    if (keysym != 0) stroke = layout_->strokeFor(keysym);
  }
  if (!stroke) {
    // Pasted whole at the key-down; the key-up has nothing left to do.
    std::string utf8;
    for (char32_t c : points) appendUtf8(utf8, c);
    return paste(utf8);
  }
  std::vector<uint32_t> keys = stroke->modifiers;
  keys.push_back(stroke->key);
  strokeKeys_ = keys;
  return postKeys(keys, true);
}

// Offers the text, sends the paste keys and waits until the application has
// read it.
bool KeyTyping::paste(const std::string& text) {
  std::shared_ptr<PasteClipboard> board;
  {
    std::lock_guard lock(clipboardMutex_);
    if (!clipboard_) {
      try {
        clipboard_ = openClipboard_();
      } catch (const PlatformError&) {
        return false;
      }
    }
    board = clipboard_;
  }
  if (!board || !board->offer(text)) return false;
  std::vector<uint32_t> keys = {keyFor(XKB_KEY_Control_L, KEY_LEFTCTRL)};
  if (pasteKeys_ != PasteKeys::controlV) keys.push_back(keyFor(XKB_KEY_Shift_L, KEY_LEFTSHIFT));
  const uint32_t last = pasteKeys_ == PasteKeys::controlShiftInsert ? XKB_KEY_Insert : XKB_KEY_v;
  const std::optional<KeyStroke> key = layout_->strokeFor(last);
  if (!key || !key->modifiers.empty()) return false;
  keys.push_back(key->key);
  const bool pressed = postKeys(keys, true);
  const bool released = postKeys(keys, false);
  return pressed && released && board->waitForPaste();
}

void KeyTyping::releaseHeld() {
  for (auto it = heldKeys_.rbegin(); it != heldKeys_.rend(); ++it) post_(*it, false);
  heldKeys_.clear();
  strokeKeys_.clear();
}

void KeyTyping::restoreClipboard() {
  std::shared_ptr<PasteClipboard> board;
  {
    std::lock_guard lock(clipboardMutex_);
    board = std::move(clipboard_);
  }
  if (board) board->restore();
}

void KeyTyping::interruptPaste() {
  std::lock_guard lock(clipboardMutex_);
  if (clipboard_) clipboard_->interrupt();
}

}  // namespace orvex::keys
