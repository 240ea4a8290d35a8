#include "sck-mjpeg/stream_setup.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <thread>

#include "common/json_writer.h"
#include "common/numbers.h"
#include "platform/serial_queue.h"
#include "sck-mjpeg/mjpeg_output.h"
#include "sck-mjpeg/modes.h"
#include "sck-mjpeg/option_table.h"
#include "sck-mjpeg/tool_error.h"
#include "sck-mjpeg/window_selection.h"

namespace orvex::sck {

namespace {

constexpr int64_t kMinimumPixelWidth = 160;
constexpr int64_t kMinimumPixelHeight = 120;

// The stream together with the queue it delivers on, so that the queue
// outlives the stream (members go in reverse order).
struct CaptureSession {
  std::unique_ptr<SerialQueue> queue;
  std::unique_ptr<CaptureStream> stream;
};

[[noreturn]] void failSetup(const std::string& description) {
  writeStderr(description);
  std::exit(1);
}

// A reader that closes the pipe must end the stream, even when the caller
// started us with SIGPIPE ignored or blocked (both are inherited across
// exec). Done here, on the main thread, before any stream thread exists, so
// every thread inherits the unblocked mask.
void restoreBrokenPipeDefault() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

}  // namespace

StreamOptions streamOptions(const CommandLine& line) {
  StreamOptions options;
  options.fps = parseDecimalInteger(argValue(line, opt::fps).value_or("20")).value_or(20);
  options.quality = parseReal(argValue(line, opt::quality).value_or("0.72")).value_or(0.72);
  const double scale = parseReal(argValue(line, opt::scale).value_or("1")).value_or(1);
  // std::min/max would let NaN through; a scale that is not a number is 1.
  options.requestedScale = std::isnan(scale) ? 1.0 : std::max(1.0, std::min(scale, 3.0));
  return options;
}

double pixelScaleAt(const ShareableContent& content, Point point, DisplayServices* displays) {
  const auto display =
      std::find_if(content.displays.begin(), content.displays.end(),
                   [&](const CaptureDisplay& d) { return d.frame.contains(point); });
  if (display == content.displays.end() || displays == nullptr) return 1;
  const std::optional<DisplayMode> mode = displays->currentMode(display->displayID);
  if (!mode || !(mode->width > 0)) return 1;
  return mode->pixelWidth / mode->width;
}

StreamPlan planStream(const Rect& windowFrame, const StreamOptions& options, double pixelScale) {
  StreamPlan plan;
  plan.captureScale = std::min(options.requestedScale, std::max(1.0, pixelScale));
  plan.pixelWidth =
      std::max(kMinimumPixelWidth, roundHalfAway(windowFrame.width * plan.captureScale));
  plan.pixelHeight =
      std::max(kMinimumPixelHeight, roundHalfAway(windowFrame.height * plan.captureScale));
  plan.outputQuality =
      std::isnan(options.quality) ? 0.2 : std::max(0.2, std::min(options.quality, 0.95));

  const int64_t rate = std::max<int64_t>(1, std::min<int64_t>(options.fps, 60));
  StreamConfiguration& config = plan.configuration;
  config.width = plan.pixelWidth;
  config.height = plan.pixelHeight;
  config.minimumFrameInterval = MediaTime{1, static_cast<int32_t>(rate)};
  config.queueDepth = 3;
  config.showsCursor = false;
  config.scalesToFit = true;
  config.capturesAudio = false;
  return plan;
}

std::string capturingLine(const CaptureWindow& window, const StreamPlan& plan) {
  const std::string app =
      window.owningApplication ? window.owningApplication->applicationName : std::string();
  return "capturing " + app + " " + window.title.value_or("") + " " +
         std::to_string(plan.pixelWidth) + "x" + std::to_string(plan.pixelHeight);
}

std::string frameLine(const Rect& windowFrame, const StreamPlan& plan) {
  return "frame {\"x\":" + realWithFraction(windowFrame.x) +
         ",\"y\":" + realWithFraction(windowFrame.y) +
         ",\"w\":" + realWithFraction(windowFrame.width) +
         ",\"h\":" + realWithFraction(windowFrame.height) +
         ",\"scale\":" + realWithFraction(plan.captureScale) +
         ",\"pw\":" + std::to_string(plan.pixelWidth) +
         ",\"ph\":" + std::to_string(plan.pixelHeight) + "}";
}

void StreamDelegate::didStopWithError(CaptureStream& /*stream*/, const PlatformError& error) {
  writeStderr("ScreenCaptureKit stopped: " + error.description());
  std::exit(2);
}

std::vector<std::shared_ptr<void>>& retainedObjects() {
  // Never destroyed: exit may come from a stream thread, and tearing the
  // stream down from inside its own thread would deadlock.
  static auto* objects = new std::vector<std::shared_ptr<void>>();
  return *objects;
}

void runStreamingMode(const CommandLine& line, const ToolServices& services,
                      const ShareableContent& content, std::optional<uint32_t> windowID,
                      const std::string& query) {
  restoreBrokenPipeDefault();
  if (services.capture == nullptr || services.jpeg == nullptr || services.clock == nullptr) {
    failSetup("screen capture is not available in this build");
  }

  const StreamOptions options = streamOptions(line);
  CaptureWindow window;
  try {
    window = findWindow(content, windowID, query);
  } catch (const std::exception& error) {
    failSetup(error.what());
  }

  const double pixelScale = pixelScaleAt(content, window.frame.center(), services.displays);
  const StreamPlan plan = planStream(window.frame, options, pixelScale);

  // Created once, kept for the life of the process (the output, the
  // delegate, the stream with its queue), torn down never.
  auto output = std::make_shared<MJPEGOutput>(options.fps, plan.outputQuality, *services.jpeg,
                                              *services.clock);
  auto delegate = std::make_shared<StreamDelegate>();
  auto session = std::make_shared<CaptureSession>();
  try {
    // The encoder's library loads with the first stream, not at start.
    services.jpeg->prepare();
    session->stream = services.capture->makeStream(
        ContentFilter::desktopIndependentWindow(window.windowID), plan.configuration, *delegate);
    session->queue = std::make_unique<SerialQueue>("OrvexSCKMJPEG.Output");
    session->stream->addStreamOutput(*output, StreamOutputType::screen, *session->queue);
  } catch (const std::exception& error) {
    failSetup(error.what());
  }
  retainedObjects() = {output, delegate, session};

  writeStderr(capturingLine(window, plan));
  writeStderr(frameLine(window.frame, plan));

  try {
    session->stream->startCapture();
  } catch (const std::exception& error) {
    failSetup(error.what());
  }

  // Frames flow to the output on its queue; the stream's delegate ends the
  // process when the stream fails.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace orvex::sck
