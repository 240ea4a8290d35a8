#pragma once

#include <memory>

#include "platform/capture_stream.h"
#include "platform/gnome/gnome_windows.h"
#include "platform/picture_scaler.h"
#include "platform/pipewire/frame_consumer.h"

namespace orvex::gnome {

using pipewire::kExclusionUnavailable;

// Window, display and area streams on a GNOME Shell session, through
// Mutter's screen-cast service (RecordWindow, RecordMonitor, RecordArea):
// the session on the bus gives a PipeWire node, which the shared frame
// consumer (platform/pipewire/frame_consumer.h) takes, paces and converts.
//
// - A display is its monitor's connector (the display id is displayIdFor
//   it); an area (a source rectangle on a display) is cut by the shell.
//   Neither can leave applications out: such a filter is refused.
// - Window streams: each buffer's crop region marks the window's buffer (shadows included)
//   in the monitor-sized picture; the window's frame as the listing reports
//   it is cut out of that (frameInBuffer), scaled to the configured size
//   (aspect kept, the rest black) when the sizes differ. The frame is asked
//   again when the window's size changes.
// - The delegate hears when the window closes, when Mutter ends the
//   session, when PipeWire fails and when the session bus is lost.
//
// The cursor is never in the picture. Sound is not the screen cast's: a
// configuration asking for it is refused (CaptureServiceWithAudio adds it).
class GnomeCaptureService final : public CaptureService {
 public:
  // Streams that scale or convert get their scalers from scalers; both
  // must outlive the streams.
  GnomeCaptureService(GnomeWindowSource& windows, PictureScalers& scalers)
      : windows_(windows), scalers_(scalers) {}

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration,
                                            StreamDelegate& delegate) override;

 private:
  GnomeWindowSource& windows_;
  PictureScalers& scalers_;
};

}  // namespace orvex::gnome
