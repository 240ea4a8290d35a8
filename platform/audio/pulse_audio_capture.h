#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio_capture.h"

namespace orvex::audio {

// Audio captures from a PulseAudio server (PipeWire desktops serve the same
// protocol), reached the way every PulseAudio client reaches it: $PULSE_SERVER,
// the client configuration, or the user's runtime directory. No server is
// ever started.
//
// System audio is the monitor of the default sink ("@DEFAULT_MONITOR@"), the
// microphone the default source; both follow a change of the default while
// recording only as far as the server moves the stream.
//
// Each capture has its own connection and its own thread (a threaded main
// loop), and asks the server for 32-bit float samples at the given rate and
// channel count (the server converts) in pieces of about 10 ms:
//
//   server ─► read callback ─► AudioTimeline ─► Sample ─► sink.sample
//             (latency now)     (host clock)
//
// A buffer's presentation time is when its first sample was captured: the
// host clock (CLOCK_MONOTONIC) at the callback less the latency the server
// reports for the next sample to be read (for the monitor of a sink, the
// time until a sample is heard counts against it). Lost data (a hole, an
// overrun) moves the following buffers later, so the track keeps the gap.
//
// Failures are PlatformErrors of domain "PulseAudio" whose description says
// which source could not be captured and why ("cannot capture system audio:
// no audio server could be reached (Connection refused)").
class PulseAudioCaptureService final : public AudioCaptureService {
 public:
  std::unique_ptr<AudioCapture> openCapture(const AudioCaptureParams& params,
                                            AudioCaptureSink sink) override;
};

// The name the PulseAudio server reached as above gives itself
// ("PulseAudio (on PipeWire 0.3.65)" when PipeWire serves the protocol);
// absent when none answers within a few seconds.
std::optional<std::string> pulseAudioServerName();

}  // namespace orvex::audio
