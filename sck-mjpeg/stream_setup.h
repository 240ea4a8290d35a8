#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "platform/capture_stream.h"
#include "platform/displays.h"
#include "platform/shareable_content.h"
#include "sck-mjpeg/options.h"

namespace orvex::sck {

// The streaming options as given, with their fall-backs: "--fps" (20 when
// absent or not an integer), "--quality" (0.72 when absent or not a number)
// and "--scale" (1 when absent or not a number, then limited to 1...3).
struct StreamOptions {
  int64_t fps = 20;
  double quality = 0.72;
  double requestedScale = 1;
};
StreamOptions streamOptions(const CommandLine& line);

// Pixels per point of the first display whose frame holds the point; 1 when
// there is none, or its mode cannot be read or has no width.
double pixelScaleAt(const ShareableContent& content, Point point, DisplayServices* displays);

// Everything worked out before the stream starts.
struct StreamPlan {
  double captureScale = 1;  // requested scale, at most the display's pixel scale (at least 1)
  int64_t pixelWidth = 0;   // output size: the frame at capture scale, at least 160 x 120
  int64_t pixelHeight = 0;
  double outputQuality = 0.72;  // JPEG quality limited to 0.2...0.95
  StreamConfiguration configuration;
};
StreamPlan planStream(const Rect& windowFrame, const StreamOptions& options, double pixelScale);

// "capturing <app> <title> <pw>x<ph>", a missing name or title as empty text.
std::string capturingLine(const CaptureWindow& window, const StreamPlan& plan);

// "frame {"x":..,"y":..,"w":..,"h":..,"scale":..,"pw":..,"ph":..}" with every
// real written with a fractional part (330.0) and the sizes as integers.
std::string frameLine(const Rect& windowFrame, const StreamPlan& plan);

// Ends the process when the capture stream stops by itself: writes
// "ScreenCaptureKit stopped: <description>" and exits with status 2. Keeps
// no state, so it may be called on any thread.
class StreamDelegate final : public orvex::StreamDelegate {
 public:
  [[noreturn]] void didStopWithError(CaptureStream& stream, const PlatformError& error) override;
};

// The process-wide keep-alive list: what streaming creates stays here until
// the process exits, and is never torn down (the process ends by exit, from
// any thread, without waiting for the capture and output threads).
std::vector<std::shared_ptr<void>>& retainedObjects();

}  // namespace orvex::sck
