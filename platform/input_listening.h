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

// Which button of the pointer: the bits of PointerReading::buttons.
enum class PointerButton : uint8_t { left = 0, right = 1, middle = 2 };

// One input event seen by the event tap.
struct TapEvent {
  // tapDisabled: the service stopped delivering on its own; reenable()
  // brings it back. stopped: the source of the events went away for good
  // while the desktop stays (text says so, as a warning for the user);
  // nothing follows.
  enum class Kind { keyDown, scrollWheel, buttonDown, buttonUp, tapDisabled, stopped };
  Kind kind = Kind::keyDown;
  // When the display server saw it: its own clock in milliseconds, the low
  // 32 bits (it wraps), the clock serverTime() reads. Not for tapDisabled.
  uint32_t serverTime = 0;
  // keyDown. Presses of modifier keys alone are not reported: the
  // modifiers show in the flags of the next key.
  uint16_t keyCode = kNoVirtualKey;  // virtual key code; never a raw device code
  std::string text;                  // the characters the key produces, UTF-8; stopped: why
  EventFlags flags = 0;              // kFlagCommand, kFlagControl, kFlagAlternate, kFlagShift
  // scrollWheel, buttonDown, buttonUp: the pointer when the event was
  // handled, global points (the events themselves carry no position).
  Point location;
  // scrollWheel: wheel clicks as line deltas. Positive vertical is upwards,
  // negative downwards; positive horizontal is to the left, negative to the
  // right (the convention of InputEventService::postScrollEvent).
  int32_t scrollDeltaY = 0;
  int32_t scrollDeltaX = 0;
  // buttonDown, buttonUp.
  PointerButton button = PointerButton::left;
};

class EventTap {
 public:
  virtual ~EventTap() = default;
  // Starts listen-only delivery of every press and release of the left,
  // right and middle buttons, and with keysAndWheel also of key presses and
  // wheel turns; callback runs on the main run loop, in the order the
  // server saw the events. False when listening is not allowed or not
  // available: then nothing is ever delivered. Once.
  virtual bool start(bool keysAndWheel, std::function<void(const TapEvent&)> callback) = 0;
  // Resumes delivery after a tapDisabled notice.
  virtual void reenable() = 0;
  // The display server's clock now, as TapEvent::serverTime counts it, from
  // one round trip; absent before start() succeeded or when the server
  // cannot tell. Main run loop.
  virtual std::optional<uint32_t> serverTime() = 0;
  // Delivers at once whatever has already arrived. Main run loop.
  virtual void deliverPending() = 0;
};

// The pointer as the window server sees it now.
struct PointerReading {
  Point location;        // global points
  uint32_t buttons = 0;  // held buttons: bit 0 left, bit 1 right, bit 2 middle
};

class PointerState {
 public:
  virtual ~PointerState() = default;
  // Before the first read(): sets up what following the pointer needs where
  // the desktop reports it to us (a compositor script of ours). Main run
  // loop, once; after stopFollowing() it sets up nothing.
  virtual void startFollowing() {}
  // After the last read(): gives back whatever startFollowing() set up, so
  // nothing of ours stays in the desktop. Any thread; idempotent; a read()
  // running meanwhile gives the last known reading or none.
  virtual void stopFollowing() {}
  // Position and buttons from one query; absent when they cannot be read.
  virtual std::optional<PointerReading> read() = 0;
  // The current cursor's shape: "arrow", "text", "pointer", "grab",
  // "grabbing", "crosshair", "resize-ew" or "resize-ns"; "arrow" for any
  // cursor it cannot tell.
  virtual std::string cursorShape() = 0;
};

}  // namespace orvex
