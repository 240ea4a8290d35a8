#include "platform/kde/kde_capture.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/capture_geometry.h"
#include "platform/kde/kwin_screencast.h"
#include "platform/kde/window_crop.h"
#include "platform/pipewire/frame_consumer.h"
#include "platform/platform_error.h"

namespace orvex::kde {

namespace {

using pipewire::EndRank;

// A screencast of KWin's, its node taken by the shared PipeWire consumer.
class KdeCaptureStream final : public CaptureStream {
 public:
  // window: the window of a window target, whose frame is cut out.
  KdeCaptureStream(KdeWindowSource& windows, ScreencastTarget target,
                   std::optional<KwinWindow> window, const StreamConfiguration& config,
                   StreamDelegate& delegate, PictureScalers& scalers);
  ~KdeCaptureStream() override;

  void addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue) override;
  void startCapture() override;
  void stopCapture() override;

 private:
  // PipeWire thread: where the picture is in a buffer.
  PixelRect pictureArea(const std::optional<PixelRect>& region, int width, int height);
  std::string endCause(const std::string& said);

  KdeWindowSource& windows_;
  ScreencastTarget target_;
  KwinWindow window_;  // PipeWire thread after start: the frame cut out (window targets)
  StreamConfiguration config_;
  PixelRect lastPicture_{};  // PipeWire thread
  bool running_ = false;     // caller's thread

  pipewire::FrameConsumer consumer_;
  // After consumer_: it signs there, and goes first.
  std::unique_ptr<KwinScreencast> screencast_;
};

KdeCaptureStream::KdeCaptureStream(KdeWindowSource& windows, ScreencastTarget target,
                                   std::optional<KwinWindow> window,
                                   const StreamConfiguration& config, StreamDelegate& delegate,
                                   PictureScalers& scalers)
    : windows_(windows),
      target_(std::move(target)),
      window_(window.value_or(KwinWindow{})),
      config_(config),
      consumer_(
          [this] {
            pipewire::FrameConsumerParams params;
            params.domain = kDomain;
            params.nodeRemoved = "KWin ended the screencast's stream";
            params.pictureArea = [this](const std::optional<PixelRect>& region, int width,
                                        int height) { return pictureArea(region, width, height); };
            params.endCause = [this](const std::string& said) { return endCause(said); };
            return params;
          }(),
          config, scalers, *this, delegate) {}

KdeCaptureStream::~KdeCaptureStream() { stopCapture(); }

void KdeCaptureStream::addStreamOutput(StreamOutput& output, StreamOutputType type,
                                       SerialQueue& queue) {
  if (type != StreamOutputType::screen) {
    throw PlatformError(kDomain, pipewire::kUnsupported,
                        "sound comes from the audio server, not from KWin's screencast");
  }
  consumer_.setOutput(output, queue);
}

void KdeCaptureStream::startCapture() {
  if (running_) return;
  screencast_ = std::make_unique<KwinScreencast>(
      target_, [this](EndRank rank, int code, const std::string& cause) {
        consumer_.signEnd(rank, code, rank == EndRank::stream ? endCause(cause) : cause);
      });
  consumer_.start(screencast_->start());
  running_ = true;
}

void KdeCaptureStream::stopCapture() {
  // Our own stop: the screencast's end that follows is not told.
  if (screencast_) screencast_->stop();
  consumer_.stop();
  screencast_.reset();
  running_ = false;
}

PixelRect KdeCaptureStream::pictureArea(const std::optional<PixelRect>& region, int width,
                                        int height) {
  const PixelRect seen = pipewire::clippedRegion(region, width, height);
  if (target_.kind != ScreencastTarget::Kind::window) return seen;
  // A new size of the picture: the window's frame has changed too.
  if (!(seen == lastPicture_)) {
    if (lastPicture_.width != 0) {
      try {
        if (auto now = windows_.window(window_.id)) window_ = *now;
      } catch (const PlatformError&) {
        // Keep the last frame: the closing, if that is what it is, comes next.
      }
    }
    lastPicture_ = seen;
  }
  PixelRect area =
      frameInWindowPicture(seen.width, seen.height, window_.frame.width, window_.frame.height);
  area.x += seen.x;
  area.y += seen.y;
  return pipewire::windowPart(area, config_.sourceRect);
}

// Why the stream ended: the window's closing when it is gone from KWin's
// list, else what the failing side said.
std::string KdeCaptureStream::endCause(const std::string& said) {
  if (target_.kind != ScreencastTarget::Kind::window) return said;
  return pipewire::windowStreamEndCause(said, window_.id,
                                        [this] { return windows_.window(window_.id).has_value(); });
}

}  // namespace

std::unique_ptr<CaptureStream> KdeCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamDelegate& delegate) {
  if (configuration.capturesAudio || configuration.captureMicrophone) {
    throw PlatformError(kDomain, pipewire::kUnsupported,
                        "sound comes from the audio server, not from KWin's screencast");
  }
  if (filter.kind == ContentFilter::Kind::display) {
    if (!filter.excludedProcessIDs.empty()) {
      throw PlatformError(kDomain, pipewire::kUnsupported, pipewire::kExclusionUnavailable);
    }
    const std::vector<KwinOutput> outputs = windows_.outputs();
    std::optional<size_t> index;
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (displayIdFor(outputs[i]) == filter.displayID) index = i;
    }
    if (!index) {
      throw PlatformError(kDomain, pipewire::kStreamGone,
                          "the display " + std::to_string(filter.displayID) + " does not exist");
    }
    const KwinOutput& output = outputs[*index];
    ScreencastTarget target;
    if (configuration.sourceRect) {
      // An area: the rectangle in the global logical space; KWin cuts it.
      const Rect& r = *configuration.sourceRect;
      target.kind = ScreencastTarget::Kind::region;
      target.region = Rect{output.geometry.x + r.x, output.geometry.y + r.y, r.width, r.height};
    } else {
      target.kind = ScreencastTarget::Kind::output;
      target.outputName = output.name;
      target.outputIndex = *index;
    }
    return std::make_unique<KdeCaptureStream>(windows_, std::move(target), std::nullopt,
                                              configuration, delegate, scalers_);
  }
  const std::optional<KwinWindow> window = windows_.window(filter.windowID);
  if (!window) {
    throw PlatformError(kDomain, pipewire::kStreamGone,
                        "the window " + std::to_string(filter.windowID) + " does not exist");
  }
  ScreencastTarget target;
  target.kind = ScreencastTarget::Kind::window;
  target.windowUuid = window->uuid;
  return std::make_unique<KdeCaptureStream>(windows_, std::move(target), window, configuration,
                                            delegate, scalers_);
}

}  // namespace orvex::kde
