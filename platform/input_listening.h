#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/geometry.h"
#include "platform/input_events.h"

namespace orvex {

// Listening to input without taking it (the recorder's event log).

struct TapEvent {
  enum class Kind { keyDown, scrollWheel, tapDisabled };
  Kind kind = Kind::keyDown;
  uint16_t keyCode = 65535;  // virtual key code; 65535 when the key has none
  std::u16string text;       // produced characters, at most 4 units
  EventFlags flags = 0;
  double scrollDeltaY = 0;   // line deltas; negative is downwards
  double scrollDeltaX = 0;   // negative is to the right
};

class EventTap {
 public:
  virtual ~EventTap() = default;
  // Starts listen-only delivery of key presses and scrolls on the main run
  // loop. False when listening is not allowed or not available.
  virtual bool start(std::function<void(const TapEvent&)> callback) = 0;
};

class PointerState {
 public:
  virtual ~PointerState() = default;
  virtual std::optional<Point> location() = 0;
  // Bit 0 left, bit 1 right, bit 2 middle.
  virtual uint32_t pressedMouseButtons() = 0;
  // The current cursor's shape name ("arrow", "text", "pointer", ...).
  virtual std::string cursorShape() = 0;
};

}  // namespace orvex
