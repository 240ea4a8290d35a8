#pragma once

#include <memory>

#include "platform/audio_capture.h"

namespace orvex::audio {

// Audio captures straight from PipeWire (libpipewire), on the graph's own
// clock. The daemon is reached the way every PipeWire client reaches it
// ($PIPEWIRE_REMOTE, else the user's runtime directory); none is started.
//
// System audio is the monitor of the default sink (a stream with
// "stream.capture.sink"), the microphone the default source; the session
// manager links each stream to its target and moves it when the default
// changes. Each capture has its own connection and thread loop, and asks
// for 32-bit float samples in the channel count given and at the graph's
// rate (the samples carry that rate; the movie writer converts when its
// track differs):
//
//   graph cycle ─► process (data thread) ─► GraphClockTimeline ─► Sample ─► sink.sample
//                  (pw_stream_get_time_n)     (host clock)
//
// A buffer's presentation time is the cycle's host time less the graph's
// delay from the device and what the stream's converter holds; the graph's
// position says which cycles the stream missed. A sink that suspends (no
// cycles at all) or a new device shows as a jump in the cycle times, and
// the track keeps the gap where it happened.
//
// Failures are PlatformErrors of domain "PipeWire" with the same
// descriptions as the PulseAudio captures ("cannot capture system audio:
// the audio server has no default output to listen to (...)").
class PipeWireAudioCaptureService final : public AudioCaptureService {
 public:
  std::unique_ptr<AudioCapture> openCapture(const AudioCaptureParams& params,
                                            AudioCaptureSink sink) override;
};

// Whether a PipeWire daemon can be reached and its "default" metadata names
// a default sink: PipeWire then plays the computer's sound. Waits at most a
// few seconds.
bool pipeWireNamesADefaultSink();

}  // namespace orvex::audio
