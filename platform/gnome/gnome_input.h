#pragma once

#include <cstdint>
#include <memory>

#include "platform/gnome/gnome_windows.h"
#include "platform/input_events.h"

namespace orvex::gnome {

// Synthetic input on a GNOME Shell session through Mutter's remote-desktop
// service (org.gnome.Mutter.RemoteDesktop), where it enters like hardware
// input.
//
// - One remote-desktop session per run of posting, opened on the first
//   event, linked to a screen-cast stream of the monitor the target window
//   is on (Mutter takes absolute motion only relative to such a stream; no
//   frame is read), and stopped by finish() and releaseAll(). A harmless
//   Shift press goes first: Mutter drops the first key of a session.
// - Pointer: absolute motion, evdev buttons (BTN_LEFT, BTN_RIGHT); the
//   receiving client counts clicks from their timing.
// - Wheel: kPixelsPerWheelClick pixels per discrete wheel click; negative
//   vertical is down, negative horizontal is right.
// - Keys: each virtual key code has an XKB keysym, pressed on the key that
//   gives it in the active input source's layout (compiled with
//   libxkbcommon). Modifier flags become presses of Control, Alt and Shift
//   around the key; command is delivered as Control.
// - Text: a character the layout gives (with Shift or AltGr as needed) is
//   typed on its key; any other goes through the clipboard (see
//   clipboard_paste.h) and is pasted. Line feed and carriage return (or the
//   pair) are Return, tab is Tab.
// - Activation: the extension's ActivateWindow.
// - Posting is allowed when the remote-desktop service is on the session
//   bus.
//
// Thread-safe; releaseAll() may be called from any thread at any time, also
// while another call waits.
class GnomeInputService final : public InputEventService {
 public:
  explicit GnomeInputService(GnomeWindowSource& windows);
  // Releases whatever is held and stops the session.
  ~GnomeInputService() override;
  GnomeInputService(const GnomeInputService&) = delete;
  GnomeInputService& operator=(const GnomeInputService&) = delete;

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

}  // namespace orvex::gnome
