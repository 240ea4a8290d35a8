// The audio backend as a module of its own, loaded only when a recording
// asks for sound. Its entry point is the factory that picks the
// implementation for the sound server of this session.

#include "common/module_abi.h"
#include "platform/audio/audio_capture_factory.h"

ORVEX_MODULE_ENTRY orvex::AudioCaptureService* orvex_audio_capture_service(
    long abi, orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  // PipeWire's own capture where PipeWire plays the sound, else PulseAudio's.
  return orvex::audio::makeAudioCaptureService().release();
}
