#pragma once

#include <memory>

#include "platform/capture_stream.h"
#include "platform/picture_scaler.h"

namespace orvex::x11 {

// Capture streams on the X server named by $DISPLAY.
//
// Each stream has its own XCB connection and its own capture thread:
//
//   X server                 capture thread                     output's queue
//   Damage ──► "changed" ──► slot of the grid ──► MIT-SHM grab ──► sample ──► output
//   Composite (own pixels)                   └─ scale / convert (scaler)      │
//        ▲                                                                     │
//        └──────────────── completion wakes the thread ◄──────────────────────┘
//
// What works:
// - a window filter: the window's outer frame (the window manager's frame
//   window, decorations included, when there is one) through a named
//   Composite pixmap, so covered windows still give their own pixels;
//   followed through moves, resizes and re-framing;
// - a display filter: the monitor's rectangle of the screen as shown;
//   while a window of an excluded application lies on it, the rectangle
//   composed from the windows' own pixels without that application's
//   windows (X11DisplayComposer), what lies beneath showing through;
// - a source rectangle (pixels of the window or display), the configured
//   size scaled to fit (aspect kept, the rest black) or placed unscaled at
//   the top-left, BGRA or NV12 video range (BT.601, or BT.709 when asked);
//   in BGRA from a window without alpha the fourth byte is padding;
// - Damage: when nothing changed for a whole frame interval after the last
//   frame, one idle sample without a pixel buffer, and then no work at all
//   (no grab, no conversion, no timer) until something changes;
// - pacing (FramePacer): grabs on a fixed grid of minimum frame intervals,
//   placed a quarter of an interval before the source's first change was
//   seen (and its first after each calm), which is grabbed at once; later
//   changes in the first slot at or after them, so at once when they come
//   at the grid's rate, at most one sample per slot, each stamped with its
//   slot's start; the first picture waits for that first change or an
//   interval (at most 100 ms); at most queueDepth in flight, slots going by
//   without a sample beyond that;
// - pixel buffers are never written once handed out: the pool recycles only
//   buffers nobody holds any more;
// - the delegate hears when the window is destroyed or the connection to
//   the X server is lost; the stream then stops.
//
// Not built yet: drawing the cursor (showsCursor is ignored), audio
// (capture and outputs of the audio types fail with a description saying
// so).
class X11CaptureService final : public CaptureService {
 public:
  // Streams that scale or convert get their scalers from scalers, which
  // must outlive them.
  explicit X11CaptureService(PictureScalers& scalers) : scalers_(scalers) {}

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration,
                                            StreamDelegate& delegate) override;

 private:
  PictureScalers& scalers_;
};

}  // namespace orvex::x11
