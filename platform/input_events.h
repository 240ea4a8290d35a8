#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/geometry.h"

namespace orvex {

// Posting synthetic input. Events enter like hardware input. Whatever a
// gesture holds (buttons, modifier keys, a temporary key binding) is
// released by releaseAll(), which is also safe to call from the thread that
// handles SIGINT/SIGTERM.

enum class MouseEventType : int {
  leftDown = 1,
  leftUp = 2,
  rightDown = 3,
  rightUp = 4,
  moved = 5,
  leftDragged = 6,
};

enum class MouseButton : int { left = 0, right = 1 };

using EventFlags = uint64_t;
inline constexpr EventFlags kFlagShift = 0x20000;
inline constexpr EventFlags kFlagControl = 0x40000;
inline constexpr EventFlags kFlagAlternate = 0x80000;
inline constexpr EventFlags kFlagCommand = 0x100000;

class InputEventService {
 public:
  virtual ~InputEventService() = default;

  // Whether this process may post input at all.
  virtual bool isPostingAllowed() = 0;

  // The pointer's position in global points; absent when it cannot be read.
  virtual std::optional<Point> pointerLocation() = 0;

  // Brings the process's application forward. False when no window of that
  // process is known (nothing was done).
  virtual bool activateApplication(int32_t pid) = 0;

  // One mouse event at the point. clickState is written on button events
  // only. False when the event could not be created: nothing was posted.
  virtual bool postMouseEvent(MouseEventType type, Point point, MouseButton button,
                              int64_t clickState) = 0;

  // One key event for a virtual key code; the flags' modifiers are pressed
  // before a key-down and released after the key-up. False when the event
  // could not be created: nothing was posted.
  virtual bool postKeyEvent(uint16_t virtualKey, bool down, EventFlags flags) = 0;

  // One key event that delivers these UTF-16 units whatever the layout.
  // False when it could not be created: nothing was posted.
  virtual bool postUnicodeKeyEvent(const std::u16string& units, bool down) = 0;

  // One pixel-unit scroll at the pointer (negative vertical is downwards,
  // negative horizontal is to the right). False when it could not be created.
  virtual bool postScrollEvent(int32_t verticalPixels, int32_t horizontalPixels) = 0;

  // Releases every button and key this service holds and restores any key
  // binding it changed. Idempotent.
  virtual void releaseAll() = 0;
};

}  // namespace orvex
