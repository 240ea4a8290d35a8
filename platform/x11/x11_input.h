#pragma once

#include <cstdint>
#include <memory>

#include "platform/input_events.h"

namespace orvex::x11 {

// Synthetic input on the X display through XTEST, where it enters like
// hardware input.
//
// - Pointer: moves, buttons 1 (left) and 3 (right); a click count is not
//   sent, the receiving client counts clicks from their timing as it does
//   for a real mouse.
// - Wheel: kPixelsPerWheelClick pixels per click, buttons 4/5 for up/down
//   and 6/7 for left/right; negative vertical is down (5), negative
//   horizontal is right (7).
// - Keys: each virtual key code has an X keysym; it is pressed on the key
//   that gives that keysym without modifiers in the active layout, or on a
//   spare key bound to it. Modifier flags become presses of Control, Alt and
//   Shift around the key; command is delivered as Control, the shortcut
//   modifier of X applications.
// - Text: a character the active layout gives without modifiers is typed on
//   that key; any other is bound to a spare key (one with no keysyms) as its
//   keysym, so it arrives whatever the layout. The keymap changes only while
//   the receiving client has nothing left to look up, and a binding stays
//   until the client has looked its key up: a client that answers
//   _NET_WM_PING is asked, others get a grace period after the key's last
//   use. Line feed and carriage return (or the pair) are Return, tab is
//   Tab. The keyboard mapping is restored by finish() and releaseAll().
// - Activation: _NET_ACTIVE_WINDOW to the window when a window manager
//   supports it, else the window is raised and given the input focus.
// - Posting is allowed when the server offers XTEST; without it every post
//   fails.
//
// Connects to $DISPLAY on first use. Thread-safe; releaseAll() may be called
// from any thread at any time, also while another call waits.
class X11InputService final : public InputEventService {
 public:
  X11InputService();
  // Releases whatever is held and restores the keyboard mapping.
  ~X11InputService() override;
  X11InputService(const X11InputService&) = delete;
  X11InputService& operator=(const X11InputService&) = delete;

  bool isPostingAllowed() override;
  std::string postingRefusal() override;
  std::optional<Point> pointerLocation() override;
  bool activateApplication(int32_t pid, uint32_t window) override;
  bool postMouseEvent(MouseEventType type, Point point, MouseButton button,
                      std::optional<int64_t> clickState) override;
  bool postKeyEvent(uint16_t virtualKey, bool down, EventFlags flags) override;
  bool postUnicodeKeyEvent(const std::u16string& units, bool down) override;
  bool postScrollEvent(int32_t verticalPixels, int32_t horizontalPixels) override;
  void finish() override;
  void releaseAll() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex::x11
