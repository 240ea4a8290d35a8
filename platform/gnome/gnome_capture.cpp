#include "platform/gnome/gnome_capture.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/capture_geometry.h"
#include "platform/gnome/screencast_session.h"
#include "platform/gnome/session_bus.h"
#include "platform/gnome/shell_watch.h"
#include "platform/pipewire/frame_consumer.h"
#include "platform/platform_error.h"

namespace orvex::gnome {

namespace {

using pipewire::EndRank;

// A screen cast of Mutter's, its node taken by the shared PipeWire
// consumer: the session and the shell's watch are this stream's, the
// pictures the consumer's.
class GnomeCaptureStream final : public CaptureStream {
 public:
  // window: the window of a window source, whose frame is cut out.
  GnomeCaptureStream(GnomeWindowSource& windows, ScreenCastSource source,
                     std::optional<ShellWindow> window, const StreamConfiguration& config,
                     StreamDelegate& delegate, PictureScalers& scalers);
  ~GnomeCaptureStream() override;

  void addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue) override;
  void startCapture() override;
  void stopCapture() override;

 private:
  // PipeWire thread: where the picture is in a buffer.
  PixelRect pictureArea(const std::optional<PixelRect>& region, int width, int height);
  std::string endCause(const std::string& fallback);
  // The shell or the bus went away (the watch's thread).
  void desktopGone(const std::string& cause);

  GnomeWindowSource& windows_;
  ScreenCastSource source_;
  ShellWindow window_;  // PipeWire thread after start: the frame it cuts out (window sources)
  StreamConfiguration config_;
  PixelRect lastRegion_{};  // PipeWire thread
  bool running_ = false;    // caller's thread

  std::unique_ptr<ScreenCastSession> session_;
  pipewire::FrameConsumer consumer_;
  // After consumer_: it signs there, and goes first.
  std::unique_ptr<ShellWatch> watch_;
};

pipewire::FrameConsumerParams consumerParams() {
  pipewire::FrameConsumerParams params;
  params.domain = kDomain;
  params.nodeRemoved = "GNOME Shell ended the screen cast's stream";
  return params;
}

GnomeCaptureStream::GnomeCaptureStream(GnomeWindowSource& windows, ScreenCastSource source,
                                       std::optional<ShellWindow> window,
                                       const StreamConfiguration& config, StreamDelegate& delegate,
                                       PictureScalers& scalers)
    : windows_(windows),
      source_(std::move(source)),
      window_(window.value_or(ShellWindow{})),
      config_(config),
      consumer_(
          [this] {
            pipewire::FrameConsumerParams params = consumerParams();
            params.pictureArea = [this](const std::optional<PixelRect>& region, int width,
                                        int height) { return pictureArea(region, width, height); };
            params.endCause = [this](const std::string& said) { return endCause(said); };
            return params;
          }(),
          config, scalers, *this, delegate) {}

GnomeCaptureStream::~GnomeCaptureStream() { stopCapture(); }

void GnomeCaptureStream::addStreamOutput(StreamOutput& output, StreamOutputType type,
                                         SerialQueue& queue) {
  if (type != StreamOutputType::screen) {
    throw PlatformError(kDomain, kUnsupported, "audio capture is not built for GNOME yet");
  }
  consumer_.setOutput(output, queue);
}

void GnomeCaptureStream::startCapture() {
  if (running_) return;
  session_ = std::make_unique<ScreenCastSession>(source_, [this] {
    consumer_.signEnd(EndRank::stream, kWindowGone, endCause("GNOME Shell closed the screen cast"));
  });
  const uint32_t node = session_->start();
  // The shell that serves the stream, from now on: its end, or the bus's,
  // ends the stream (Mutter cannot say so once it is gone).
  watch_ = std::make_unique<ShellWatch>(kScreenCastService,
                                        [this](const std::string& cause) { desktopGone(cause); });
  consumer_.start(node);
  running_ = true;
}

void GnomeCaptureStream::stopCapture() {
  // Our own stop: an end under way is not told, one being told finishes.
  watch_.reset();
  consumer_.stop();
  if (session_) session_->stop();
  running_ = false;
}

// Window streams: each buffer's crop region marks the window's buffer
// (shadows included) in the monitor-sized picture; the frame the listing
// reports is cut out of that. A monitor or an area: the picture is the
// content, already cut by the shell.
PixelRect GnomeCaptureStream::pictureArea(const std::optional<PixelRect>& region, int width,
                                          int height) {
  const PixelRect seen = pipewire::clippedRegion(region, width, height);
  if (source_.kind != ScreenCastSource::Kind::window) return seen;
  // A new size of the window's buffer: its frame has changed too.
  if (!(seen == lastRegion_)) {
    if (lastRegion_.width != 0) {
      try {
        if (auto now = findShellWindow(windows_.windows(), windowIdFor(window_.id))) window_ = *now;
      } catch (const PlatformError&) {
        // Keep the last frame: the closing, if that is what it is, comes next.
      }
    }
    lastRegion_ = seen;
  }
  return pipewire::windowPart(frameInBuffer(region, width, height, window_.buffer, window_.frame),
                              config_.sourceRect);
}

// ---- ends -------------------------------------------------------------------

// Why the stream ended: the window's closing when it is gone from the shell,
// else what the failing side said.
std::string GnomeCaptureStream::endCause(const std::string& fallback) {
  if (source_.kind != ScreenCastSource::Kind::window) return fallback;
  const uint32_t id = windowIdFor(window_.id);
  return pipewire::windowStreamEndCause(
      fallback, id, [this, id] { return findShellWindow(windows_.windows(), id).has_value(); });
}

void GnomeCaptureStream::desktopGone(const std::string& cause) {
  consumer_.signEnd(cause == kSessionBusWentAway ? EndRank::sessionBus : EndRank::compositor,
                    kDesktopGone, cause);
}

}  // namespace

std::unique_ptr<CaptureStream> GnomeCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamDelegate& delegate) {
  if (configuration.capturesAudio || configuration.captureMicrophone) {
    throw PlatformError(kDomain, kUnsupported,
                        "sound comes from the audio server, not from GNOME Shell's screen cast");
  }
  if (filter.kind == ContentFilter::Kind::display) {
    // Mutter's streams show every window of a monitor: leaving some out
    // would silently record what was to stay out.
    if (!filter.excludedProcessIDs.empty()) {
      throw PlatformError(kDomain, kUnsupported, kExclusionUnavailable);
    }
    std::optional<ShellMonitor> monitor;
    for (const ShellMonitor& m : windows_.monitors()) {
      if (displayIdFor(m) == filter.displayID) monitor = m;
    }
    if (!monitor) {
      throw PlatformError(kDomain, kWindowGone,
                          "the display " + std::to_string(filter.displayID) + " does not exist");
    }
    ScreenCastSource source;
    if (configuration.sourceRect) {
      // An area: the rectangle in the global stage; the shell cuts it.
      const Rect& r = *configuration.sourceRect;
      source.kind = ScreenCastSource::Kind::area;
      source.area = Rect{monitor->geometry.x + r.x, monitor->geometry.y + r.y, r.width, r.height};
    } else {
      if (monitor->connector.empty()) {
        throw PlatformError(kDomain, kUnsupported,
                            "GNOME Shell did not say which connector shows the display " +
                                std::to_string(filter.displayID));
      }
      source.kind = ScreenCastSource::Kind::monitor;
      source.connector = monitor->connector;
    }
    return std::make_unique<GnomeCaptureStream>(windows_, std::move(source), std::nullopt,
                                                configuration, delegate, scalers_);
  }
  const std::optional<ShellWindow> window = findShellWindow(windows_.windows(), filter.windowID);
  if (!window) {
    throw PlatformError(kDomain, kWindowGone,
                        "the window " + std::to_string(filter.windowID) + " does not exist");
  }
  ScreenCastSource source;
  source.kind = ScreenCastSource::Kind::window;
  source.windowId = window->id;
  return std::make_unique<GnomeCaptureStream>(windows_, std::move(source), window, configuration,
                                              delegate, scalers_);
}

}  // namespace orvex::gnome
