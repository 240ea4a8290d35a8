#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/geometry.h"
#include "common/media_time.h"
#include "platform/pixel_buffer.h"
#include "platform/platform_error.h"
#include "platform/serial_queue.h"
#include "platform/shareable_content.h"

namespace orvex {

// What a stream captures: one window alone (followed as it moves, its own
// pixels even when covered), or a display without the windows of the
// excluded applications.
struct ContentFilter {
  enum class Kind { window, display };
  Kind kind = Kind::window;
  uint32_t windowID = 0;                        // Kind::window
  uint32_t displayID = 0;                       // Kind::display
  std::vector<int32_t> excludedProcessIDs;      // Kind::display
  std::vector<uint32_t> exceptingWindowIDs;     // Kind::display

  static ContentFilter desktopIndependentWindow(uint32_t windowID) {
    ContentFilter f;
    f.kind = Kind::window;
    f.windowID = windowID;
    return f;
  }
  static ContentFilter display(uint32_t displayID, std::vector<int32_t> excludedProcessIDs,
                               std::vector<uint32_t> exceptingWindowIDs = {}) {
    ContentFilter f;
    f.kind = Kind::display;
    f.displayID = displayID;
    f.excludedProcessIDs = std::move(excludedProcessIDs);
    f.exceptingWindowIDs = std::move(exceptingWindowIDs);
    return f;
  }
};

enum class ColorMatrix { unspecified, itu709 };

// Unset optionals keep the service's defaults.
struct StreamConfiguration {
  int64_t width = 0;   // output pixels; the picture is scaled to fit, aspect kept, rest black
  int64_t height = 0;
  std::optional<Rect> sourceRect;  // points, relative to the filter's content
  MediaTime minimumFrameInterval = MediaTime::invalid();
  int queueDepth = 3;              // samples in flight at most; later ones are dropped at the source
  bool showsCursor = false;
  bool scalesToFit = true;
  PixelFormat pixelFormat = PixelFormat::bgra;
  ColorMatrix colorMatrix = ColorMatrix::unspecified;
  bool ignoreShadowsSingleWindow = false;
  bool capturesAudio = false;      // system audio
  int sampleRate = 48000;
  int channelCount = 2;
  bool excludesCurrentProcessAudio = false;
  bool captureMicrophone = false;
};

enum class StreamOutputType { screen = 0, audio = 1, microphone = 2 };

enum class FrameStatus { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

// Interleaved 32-bit float PCM captured in one go.
struct AudioBuffer {
  int sampleRate = 48000;
  int channels = 2;
  std::vector<float> samples;  // frameCount * channels values
  int64_t frameCount() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

struct Sample {
  bool valid = true;
  MediaTime presentationTime;      // host clock
  MediaTime duration = MediaTime::invalid();  // audio
  FrameStatus status = FrameStatus::complete;  // screen
  PixelBufferRef image;            // screen: absent for idle frames
  std::shared_ptr<const AudioBuffer> audio;  // audio and microphone
};

class CaptureStream;

class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  // Called on the queue the output was added with, one sample at a time.
  virtual void didOutputSample(CaptureStream& stream, const Sample& sample,
                               StreamOutputType type) = 0;
};

class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  // The stream ended by itself (window gone, connection lost, ...). Called
  // on a thread of the service's choosing.
  virtual void didStopWithError(CaptureStream& stream, const PlatformError& error) = 0;
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;

  // Throws PlatformError. The output and queue must outlive the stream.
  virtual void addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue) = 0;
  // Blocks until capture runs; throws PlatformError.
  virtual void startCapture() = 0;
  // Blocks until no further sample will be delivered; throws PlatformError.
  virtual void stopCapture() = 0;
};

class CaptureService {
 public:
  virtual ~CaptureService() = default;
  // The delegate must outlive the stream. Throws PlatformError.
  virtual std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                    const StreamConfiguration& configuration,
                                                    StreamDelegate& delegate) = 0;
};

}  // namespace orvex
