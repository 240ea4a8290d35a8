#pragma once

#include <memory>

#include "platform/audio_capture.h"

namespace orvex::audio {

// The audio captures of the server that plays the computer's sound, chosen
// once, at the first capture asked for (a recording without sound never
// looks): PipeWire's own when PipeWire owns the default sink (its "default"
// metadata names one, or the PulseAudio server that answers says it runs
// "on PipeWire"), else PulseAudio's, also when no server answers at all (its
// error then says so).
std::unique_ptr<AudioCaptureService> makeAudioCaptureService();

}  // namespace orvex::audio
