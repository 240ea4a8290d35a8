// The audio backend as a module of its own, loaded only when a recording
// asks for sound. Its entry point is the factory that picks the
// implementation for the sound server of this session.

#include "common/module_abi.h"
#include "platform/audio/pulse_audio_capture.h"

ORVEX_MODULE_ENTRY orvex::AudioCaptureService* orvex_audio_capture_service(
    long abi, orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  // PulseAudio's API, which PipeWire's PulseAudio service serves too.
  return new orvex::audio::PulseAudioCaptureService();
}
