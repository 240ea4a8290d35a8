#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_events.h"
#include "platform/keys/layout_keys.h"
#include "platform/keys/paste_clipboard.h"

namespace orvex::keys {

// How an application pastes the clipboard. GTK and most others: Ctrl+V.
// Terminals keep Ctrl+V for the program inside and paste the primary
// selection on Shift+Insert; VTE (the widget of GNOME's terminals) pastes
// the clipboard on Ctrl+Shift+Insert, a few others only on Ctrl+Shift+V.
enum class PasteKeys { controlV, controlShiftInsert, controlShiftV };

// The paste keys of the application whose window the desktop names so
// (application id, class, application name, in any case).
PasteKeys pasteKeysFor(std::initializer_list<std::string_view> names);

// Keys and text typed as evdev key presses on a keyboard layout, for the
// Wayland desktops, whose input services take evdev codes only:
//
// - A virtual key code is pressed on the key that gives its keysym, with
//   Shift or AltGr as the layout needs; the flags' Control (command is
//   delivered as Control), Alt and Shift go around it.
// - A character the layout gives is typed on its key; any other goes
//   through the clipboard and the application's paste keys, pasted whole
//   at the key-down (the key-up has nothing left to do). Line feed and
//   carriage return (or the pair) are Return, tab is Tab.
// - Every key pressed and not yet released is remembered, so that
//   releaseHeld() leaves nothing pressed.
//
// Not thread-safe: the caller serialises every call but interruptPaste(),
// which may come from any thread while a paste waits.
class KeyTyping {
 public:
  // Posts one press or release of an evdev key; false when it was refused.
  using KeyPoster = std::function<bool(uint32_t evdevKey, bool down)>;
  // The desktop's clipboard, opened with the first character pasted; throws
  // PlatformError when there is none.
  using ClipboardOpener = std::function<std::shared_ptr<PasteClipboard>()>;

  KeyTyping(KeyPoster post, ClipboardOpener openClipboard);

  // The layout keys are looked up on; nothing is typed without one.
  void setLayout(std::unique_ptr<LayoutKeys> layout);
  const LayoutKeys* layout() const { return layout_.get(); }
  void setPasteKeys(PasteKeys keys) { pasteKeys_ = keys; }

  // One key event of a virtual key code (see InputEventService).
  bool key(uint16_t virtualKey, bool down, EventFlags flags);
  // One key event that delivers these UTF-16 units.
  bool text(const std::u16string& units, bool down);

  // Releases every key still pressed, in reverse order of pressing.
  void releaseHeld();
  // Offers the clipboard's earlier text again and closes the clipboard.
  void restoreClipboard();
  // A paste in progress stops waiting for its reader. Any thread.
  void interruptPaste();

 private:
  bool pressKey(uint32_t key, bool down);
  bool postKeys(const std::vector<uint32_t>& keys, bool down);
  bool releaseStroke();
  uint32_t keyFor(uint32_t keysym, uint32_t fallback) const;
  bool paste(const std::string& text);

  KeyPoster post_;
  ClipboardOpener openClipboard_;
  std::unique_ptr<LayoutKeys> layout_;
  PasteKeys pasteKeys_ = PasteKeys::controlV;
  std::vector<uint32_t> heldKeys_;  // in press order
  // The keys of the character or key whose key-down was posted last, in
  // press order, for its key-up.
  std::vector<uint32_t> strokeKeys_;
  // Guards the clipboard pointer alone, so that interruptPaste() reaches a
  // paste that waits inside a call.
  std::mutex clipboardMutex_;
  std::shared_ptr<PasteClipboard> clipboard_;  // guarded by clipboardMutex_
};

}  // namespace orvex::keys
