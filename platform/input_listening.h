#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/geometry.h"
#include "platform/input_events.h"

namespace orvex {

// Listening to input without taking it (the recorder's event log). Both
// services are used from the main run loop only.

// The virtual key code of a key the key table has no code for.
inline constexpr uint16_t kNoVirtualKey = 65535;

// One key press or wheel turn seen by the event tap.
struct TapEvent {
  // tapDisabled: the service stopped delivering on its own; reenable()
  // brings it back.
  enum class Kind { keyDown, scrollWheel, tapDisabled };
  Kind kind = Kind::keyDown;
  // keyDown. Presses of modifier keys alone are not reported: the
  // modifiers show in the flags of the next key.
  uint16_t keyCode = kNoVirtualKey;  // virtual key code; never a raw device code
  std::string text;                  // the characters the key produces, UTF-8
  EventFlags flags = 0;              // kFlagCommand, kFlagControl, kFlagAlternate, kFlagShift
  // scrollWheel: wheel clicks as line deltas. Positive vertical is upwards,
  // negative downwards; positive horizontal is to the left, negative to the
  // right (the convention of InputEventService::postScrollEvent).
  Point location;  // the pointer when the wheel turned, global points
  int32_t scrollDeltaY = 0;
  int32_t scrollDeltaX = 0;
};

class EventTap {
 public:
  virtual ~EventTap() = default;
  // Starts listen-only delivery of key presses and wheel turns; callback
  // runs on the main run loop. False when listening is not allowed or not
  // available: then nothing is ever delivered.
  virtual bool start(std::function<void(const TapEvent&)> callback) = 0;
  // Resumes delivery after a tapDisabled notice.
  virtual void reenable() = 0;
};

// The pointer as the window server sees it now.
struct PointerReading {
  Point location;        // global points
  uint32_t buttons = 0;  // held buttons: bit 0 left, bit 1 right, bit 2 middle
};

class PointerState {
 public:
  virtual ~PointerState() = default;
  // Position and buttons from one query; absent when they cannot be read.
  virtual std::optional<PointerReading> read() = 0;
  // The current cursor's shape: "arrow", "text", "pointer", "grab",
  // "grabbing", "crosshair", "resize-ew" or "resize-ns"; "arrow" for any
  // cursor it cannot tell.
  virtual std::string cursorShape() = 0;
};

}  // namespace orvex
