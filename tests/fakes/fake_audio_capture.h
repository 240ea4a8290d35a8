#pragma once

// An audio server that captures nothing: it records the captures opened,
// started and stopped, fails where the test says, and hands the test each
// capture's sink so that the test delivers buffers and failures itself, on
// a thread of its choosing, like the capture's own thread would.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/platform_error.h"

namespace orvex::fakes {

struct FakeAudioLog {
  std::mutex lock;
  std::vector<std::string> calls;  // "open:system", "start:microphone", "stop:system", ...
  void record(std::string call) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
};

inline std::string sourceName(AudioSourceKind source) {
  return source == AudioSourceKind::systemAudio ? "system" : "microphone";
}

class FakeAudioCapture final : public AudioCapture {
 public:
  FakeAudioCapture(std::shared_ptr<FakeAudioLog> log, AudioCaptureParams params,
                   std::optional<PlatformError> startFailure)
      : log_(std::move(log)), params_(params), startFailure_(std::move(startFailure)) {}
  ~FakeAudioCapture() override { log_->record("destroy:" + sourceName(params_.source)); }

  void start() override {
    log_->record("start:" + sourceName(params_.source));
    if (startFailure_) throw *startFailure_;
  }
  void stop() override { log_->record("stop:" + sourceName(params_.source)); }

 private:
  std::shared_ptr<FakeAudioLog> log_;
  AudioCaptureParams params_;
  std::optional<PlatformError> startFailure_;
};

class FakeAudioCaptureService final : public AudioCaptureService {
 public:
  std::shared_ptr<FakeAudioLog> log = std::make_shared<FakeAudioLog>();
  std::optional<PlatformError> openFailure;   // openCapture throws it
  std::optional<PlatformError> startFailure;  // the start of captures of this source throws it
  AudioSourceKind startFailureSource = AudioSourceKind::microphone;
  std::vector<AudioCaptureParams> opened;
  std::vector<AudioCaptureSink> sinks;  // in the order opened

  std::unique_ptr<AudioCapture> openCapture(const AudioCaptureParams& params,
                                            AudioCaptureSink sink) override {
    log->record("open:" + sourceName(params.source));
    if (openFailure) throw *openFailure;
    opened.push_back(params);
    sinks.push_back(std::move(sink));
    return std::make_unique<FakeAudioCapture>(
        log, params,
        params.source == startFailureSource ? startFailure : std::optional<PlatformError>());
  }
};

}  // namespace orvex::fakes
