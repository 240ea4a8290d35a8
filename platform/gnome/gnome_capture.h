#pragma once

#include <memory>

#include "platform/capture_stream.h"
#include "platform/gnome/gnome_windows.h"
#include "platform/picture_scaler.h"

namespace orvex::gnome {

// Why a display or area stream that leaves applications out is refused.
inline constexpr const char* kExclusionUnavailable =
    "excluding applications is not available on this desktop";

// Window, display and area streams on a GNOME Shell session, through
// Mutter's screen-cast service (RecordWindow, RecordMonitor, RecordArea)
// and PipeWire:
//
//   D-Bus (own thread)                 PipeWire thread                       output's queue
//   CreateSession, RecordWindow ──►    pw_stream on the node ──► newest buffer ──► sample ──►
//   output Start, PipeWireStreamAdded         (shared memory only)      held until its     │ Closed
//   ──► delegate                                          slot (FramePacer)  │
//                                       ▲                                           │
//                                       └──── arrival and completion wake it ◄──────┘
//
// - The stream offers BGRx/BGRA in shared memory (MemFd or MemPtr) and no
//   DMA-BUF modifiers, so a desktop with a GPU falls back to shared memory
//   as one without does; the frame rate offered is the configuration's.
// - Mutter sends a buffer only when the window changed. Of the buffers that
//   come within one slot only the newest is kept; it goes out when its slot
//   opens. After a calm slot one idle sample without a picture follows, as
//   on X11, then nothing until the window changes.
// - A display is its monitor's connector (the display id is displayIdFor
//   it); an area (a source rectangle on a display) is cut by the shell.
//   Neither can leave applications out: such a filter is refused.
// - Window streams: each buffer's crop region marks the window's buffer (shadows included)
//   in the monitor-sized picture; the window's frame as the listing reports
//   it is cut out of that (frameInBuffer), scaled to the configured size
//   (aspect kept, the rest black) when the sizes differ. The frame is asked
//   again when the window's size changes.
// - Presentation times are the buffers' own (monotonic clock).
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
