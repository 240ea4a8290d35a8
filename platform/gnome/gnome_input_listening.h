#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/input_listening.h"
#include "platform/main_run_loop.h"

namespace orvex::gnome {

// The pointer as GNOME Shell sees it, from the orvex extension (logical
// pixels of the global stage, which serve as points). The shell does not
// say which cursor a Wayland client shows, so the shape is always "arrow".
class GnomePointerState final : public PointerState {
 public:
  std::optional<PointerReading> read() override;
  std::string cursorShape() override { return "arrow"; }
};

// Button presses and releases, key presses and wheel clicks as GNOME Shell
// dispatches them, observed by the orvex extension (an event filter on the
// stage that lets every event pass) and sent to this process alone as
// D-Bus signals, each with the event's own time (the monotonic clock in
// milliseconds, which serverTime() reads from the extension). The signals
// are taken on a thread of the tap's own and handed to the main run loop in
// the order the shell sent them. Key codes are the virtual codes of the key
// positions (from the evdev key names); presses of modifier keys alone are
// not reported.
class GnomeEventTap final : public EventTap {
 public:
  explicit GnomeEventTap(MainRunLoop& loop);
  ~GnomeEventTap() override;
  GnomeEventTap(const GnomeEventTap&) = delete;
  GnomeEventTap& operator=(const GnomeEventTap&) = delete;

  bool start(bool keysAndWheel, std::function<void(const TapEvent&)> callback) override;
  void reenable() override {}
  std::optional<uint32_t> serverTime() override;
  void deliverPending() override;

  // Internal: one InputEvent signal's values, on the tap's thread.
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvex::gnome
