#pragma once

#include <functional>
#include <memory>

#include "platform/capture_stream.h"
#include "platform/platform_error.h"

namespace orvex {

// Where a capture takes its sound from: what the computer plays (the monitor
// of the default output) or the default input (the microphone).
enum class AudioSourceKind { systemAudio, microphone };

struct AudioCaptureParams {
  AudioSourceKind source = AudioSourceKind::systemAudio;
  int sampleRate = 48000;
  int channels = 2;
};

// Where a capture hands what it captured. Both are called on the capture's
// own thread and must return quickly (hand the work on to a queue).
struct AudioCaptureSink {
  // One buffer: interleaved float PCM of the asked-for rate and channels,
  // with the host-clock time its first sample was captured and its duration.
  std::function<void(Sample sample)> sample;
  // The capture ended by itself (the server went away); called once, and no
  // sample follows.
  std::function<void(const PlatformError& error)> failed;
};

// One capture from the audio server, made ready by AudioCaptureService.
class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  // Samples start to flow. Throws PlatformError.
  virtual void start() = 0;
  // Blocks until the sink is no longer called, and will not be again. Safe
  // to call more than once, and without a start.
  virtual void stop() = 0;
};

// For an AudioCaptureService: the capture once its open() succeeded; if that
// throws, the capture is stopped and the error passes on.
template <class Capture>
std::unique_ptr<AudioCapture> openedOrStopped(std::unique_ptr<Capture> capture) {
  try {
    capture->open();
  } catch (...) {
    capture->stop();
    throw;
  }
  return capture;
}

class AudioCaptureService {
 public:
  virtual ~AudioCaptureService() = default;
  // Connects to the audio server and prepares a capture of the source
  // without starting it. Throws PlatformError whose description says which
  // source could not be captured and why (no server, no such device).
  virtual std::unique_ptr<AudioCapture> openCapture(const AudioCaptureParams& params,
                                                    AudioCaptureSink sink) = 0;
};

}  // namespace orvex
