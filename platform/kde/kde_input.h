#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/input_events.h"
#include "platform/kde/kde_windows.h"

namespace orvex::kde {

// Synthetic input on a KWin session through KWin's fake-input protocol
// (org_kde_kwin_fake_input, privileged: see kGrantInstallCommand), where it
// enters like hardware input, on the shared connection.
//
// - Pointer: absolute motion in the global logical space, evdev buttons
//   (BTN_LEFT, BTN_RIGHT).
// - Wheel: kPixelsPerWheelClick pixels per wheel click, one axis event of
//   ten units (a toolkit's one step) per click; negative vertical is down,
//   negative horizontal is right.
// - Keys and text: evdev keys on the keymap KWin gives its clients
//   (keys::KeyTyping); what the keymap lacks is pasted through the
//   data-control clipboard (DataControlClipboard), whose earlier text is
//   given back at the end.
// - Activation: the window protocol's active state.
// - Posting is allowed when KWin offers fake input to this process.
// - A round trip after each button release and wheel click, and at the
//   end: KWin has handled the event (and every one before) when the call
//   returns, and a KWin that went away ends the action with that cause.
//   Keys are sent without waiting.
//
// Thread-safe; releaseAll() may be called from any thread at any time, also
// while another call waits.
class KdeInputService final : public InputEventService {
 public:
  // keeperPath: the clipboard keeper's executable (see
  // DataControlClipboard).
  KdeInputService(KdeWindowSource& windows, std::string keeperPath);
  // Releases whatever is held and gives the clipboard back.
  ~KdeInputService() override;
  KdeInputService(const KdeInputService&) = delete;
  KdeInputService& operator=(const KdeInputService&) = delete;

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

}  // namespace orvex::kde
