#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/gnome/gnome_windows.h"
#include "platform/input_listening.h"
#include "platform/keys/layout_keys.h"

namespace orvex::gnome {

// The warning when the extension goes away while its shell stays (it was
// disabled): nothing more can be read for the log.
inline constexpr const char* kExtensionStopped =
    "events not logged from here on: the orvex GNOME Shell extension stopped";

// The pointer as GNOME Shell sees it, from the orvex extension (logical
// pixels of the global stage, which serve as points). The shell does not
// say which cursor a Wayland client shows, so the shape is always "arrow".
class GnomePointerState final : public PointerState {
 public:
  explicit GnomePointerState(GnomeWindowSource& windows) : windows_(windows) {}
  std::optional<PointerReading> read() override;
  std::string cursorShape() override { return "arrow"; }

 private:
  GnomeWindowSource& windows_;
};

// Buttons, keys and wheel clicks as GNOME Shell handles them, collected by
// the orvex extension with their event times and taken from it at every
// deliverPending(). Event times are the monotonic clock's milliseconds,
// which serverTime() reads here: the shell runs on this machine.
//
// The extension going away while its shell stays ends the events with one
// stopped notice (kExtensionStopped). The shell going away, or a new shell
// in its place (a restart: another desktop), ends them without a word: the
// recording's stream ends with the shell and says why.
class GnomeEventTap final : public EventTap {
 public:
  explicit GnomeEventTap(GnomeWindowSource& windows);
  ~GnomeEventTap() override;
  // False when the extension cannot collect events (not running, or an
  // older one without the input watch).
  bool start(bool keysAndWheel, std::function<void(const TapEvent&)> callback) override;
  void reenable() override;
  std::optional<uint32_t> serverTime() override;
  void deliverPending() override;

 private:
  GnomeWindowSource& windows_;
  std::unique_ptr<keys::LayoutKeys>
      keyNames_;  // any layout: key position names do not depend on it
  std::function<void(const TapEvent&)> callback_;
  bool keysAndWheel_ = false;
  bool started_ = false;
  bool watching_ = false;   // false after a lost watch until reenable() renews it
  bool stopped_ = false;    // the extension or its shell went away: nothing more is asked
  std::string shellOwner_;  // the shell's connection on the bus when the watch began

  // After a failed take: whether the extension or the shell is gone.
  void noticeEnd();
  // Whether the shell is still the one the watch began with.
  bool sameShell() const;
};

// The tap's event for one event the shell handled; absent for events the
// log does not record (other buttons, modifier keys alone). keyName gives
// the XKB key position name of an XKB keycode.
std::optional<TapEvent> tapEventFor(const ShellInputEvent& event,
                                    const std::function<std::string(uint32_t)>& keyName);

}  // namespace orvex::gnome
