#pragma once

#include <memory>
#include <optional>

#include "platform/capture_stream.h"
#include "platform/kde/kde_windows.h"
#include "platform/picture_scaler.h"

namespace orvex::kde {

// Window, display and area streams on a KWin session through its
// screencast protocol (stream_window with KWin's UUID of the window,
// stream_output, stream_region; the cursor hidden), each node taken by the
// shared PipeWire consumer (platform/pipewire/frame_consumer.h).
//
// - Window streams: the picture is the window; its frame as the listing
//   reports it is cut out of it (frameInWindowPicture), scaled to the
//   configured size (aspect kept, the rest black) when the sizes differ.
// - A display is an output (displayIdFor it); an area is a region of the
//   global logical space. KWin's streams show every window of it: a filter
//   leaving applications out is refused.
// - The delegate hears when the window closes (KWin closes the stream and
//   removes its node), when PipeWire fails and when KWin goes away (the
//   stream's own Wayland connection ends).
//
// Sound is not the screencast's: a configuration asking for it is refused
// (CaptureServiceWithAudio adds it).
class KdeCaptureService final : public CaptureService {
 public:
  // Streams that scale or convert get their scalers from scalers; both
  // must outlive the streams.
  KdeCaptureService(KdeWindowSource& windows, PictureScalers& scalers)
      : windows_(windows), scalers_(scalers) {}

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration,
                                            StreamDelegate& delegate) override;

 private:
  KdeWindowSource& windows_;
  PictureScalers& scalers_;
};

}  // namespace orvex::kde
