#include "platform/audio/audio_capture_factory.h"

#include <mutex>
#include <string>

#include "platform/audio/pipewire_audio_capture.h"
#include "platform/audio/pulse_audio_capture.h"

namespace orvex::audio {

namespace {

bool pipeWirePlaysTheSound() {
  if (pipeWireNamesADefaultSink()) return true;
  // A PipeWire without a session manager's metadata may still serve the
  // PulseAudio protocol.
  const std::optional<std::string> name = pulseAudioServerName();
  return name && name->find("on PipeWire") != std::string::npos;
}

class SoundServerCaptureService final : public AudioCaptureService {
 public:
  std::unique_ptr<AudioCapture> openCapture(const AudioCaptureParams& params,
                                            AudioCaptureSink sink) override {
    std::call_once(chosen_, [this] {
      if (pipeWirePlaysTheSound()) {
        service_ = std::make_unique<PipeWireAudioCaptureService>();
      } else {
        service_ = std::make_unique<PulseAudioCaptureService>();
      }
    });
    return service_->openCapture(params, std::move(sink));
  }

 private:
  std::once_flag chosen_;
  std::unique_ptr<AudioCaptureService> service_;  // set once, by the first capture
};

}  // namespace

std::unique_ptr<AudioCaptureService> makeAudioCaptureService() {
  return std::make_unique<SoundServerCaptureService>();
}

}  // namespace orvex::audio
