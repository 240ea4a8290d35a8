#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "common/geometry.h"

namespace orvex {

// Posting synthetic input. Events enter like hardware input. Whatever a
// gesture holds (buttons, modifier keys, temporary key bindings) is given
// back by finish() at the normal end and by releaseAll() on a failure or a
// signal; the server keeps synthetic presses after their client is gone, so
// neither may be left to the end of the process.
//
// A desktop that goes away under a gesture (its display server or shell
// dies, or is replaced by a new one) makes the posting calls throw
// PlatformError with that cause, rather than return false: the action ends
// with the cause, not with an event that "could not be created".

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

// A pixel-unit scroll becomes wheel clicks: one click per this many pixels,
// about three lines of text, the distance most toolkits move per click.
inline constexpr double kPixelsPerWheelClick = 50.0;

// Wheel clicks for a pixel amount (its magnitude): the nearest whole number,
// halves away from zero, and at least one for any amount other than zero.
inline int32_t wheelClicks(int32_t pixels) {
  if (pixels == 0) return 0;
  const double clicks = std::round(std::fabs(static_cast<double>(pixels)) / kPixelsPerWheelClick);
  return clicks < 1 ? 1 : static_cast<int32_t>(clicks);
}

class InputEventService {
 public:
  virtual ~InputEventService() = default;

  // Whether this process may post input at all.
  virtual bool isPostingAllowed() = 0;

  // The one line that says why posting is refused on this desktop, naming
  // what is missing there.
  virtual std::string postingRefusal() = 0;

  // The pointer's position in global points; absent when it cannot be read.
  virtual std::optional<Point> pointerLocation() = 0;

  // Brings the application of process pid forward, with window on top when
  // it names one of its windows (0 names none). False when no window of that
  // process is known: nothing was done.
  virtual bool activateApplication(int32_t pid, uint32_t window) = 0;

  // One mouse event at the point; clickState, when given, is the click count
  // the event carries (button events only). False when the event could not
  // be created: nothing was posted.
  virtual bool postMouseEvent(MouseEventType type, Point point, MouseButton button,
                              std::optional<int64_t> clickState) = 0;

  // One key event for a virtual key code. The flags' modifiers are pressed
  // before a key-down and released after its key-up. False when the event
  // could not be created: nothing was posted.
  virtual bool postKeyEvent(uint16_t virtualKey, bool down, EventFlags flags) = 0;

  // One key event that delivers these UTF-16 units whatever the layout. The
  // key-up ends the key-down before it. False when it could not be created:
  // nothing was posted.
  virtual bool postUnicodeKeyEvent(const std::u16string& units, bool down) = 0;

  // One pixel-unit scroll at the pointer: negative vertical is downwards,
  // negative horizontal is to the right. False when it could not be created.
  virtual bool postScrollEvent(int32_t verticalPixels, int32_t horizontalPixels) = 0;

  // The normal end of a run of posting: waits (bounded) until the receiving
  // client has handled the keys it was sent, then does what releaseAll does.
  virtual void finish() = 0;

  // Releases every button and key this service holds and restores any key
  // binding it changed, at once. Idempotent. Any thread, also while another
  // call is in progress: a wait inside that call ends early.
  virtual void releaseAll() = 0;
};

}  // namespace orvex
