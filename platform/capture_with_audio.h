#pragma once

#include <memory>

#include "platform/audio_capture.h"
#include "platform/capture_stream.h"

namespace orvex {

// A capture service whose streams carry sound as well as pictures: the
// pictures come from a screen capture service, the sound from the audio
// server.
//
//   screen service ─► screen stream ──────────────► output's queue ─► output
//   audio service  ─► capture (system audio) ─┐          ▲
//                  ─► capture (microphone)  ──┴─ post ───┘
//
// The screen service gets the configuration without its audio rows. An
// output of type audio or microphone opens a capture from the audio server
// right away, so an unreachable server fails the addition (with a
// description naming the cause), not the start; an output of a type the
// configuration does not capture gets no samples, as with the platform
// service. Audio buffers reach the output on the queue it was added with,
// one at a time like every sample; the stream handed to outputs and to the
// delegate is this one. System audio is captured at the configured rate
// and channel count, the microphone at the configured rate in one channel.
//
// Start starts the audio captures first, so that sound is flowing when the
// first picture comes; stop stops everything and returns once no output or
// delegate call is in progress (unless it comes from that call) and none
// will follow. When an audio capture ends by itself, the delegate is told
// once, on that output's queue.
class CaptureServiceWithAudio final : public CaptureService {
 public:
  // Both services must outlive the streams made.
  CaptureServiceWithAudio(CaptureService& screen, AudioCaptureService& audio)
      : screen_(screen), audio_(audio) {}

  std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration,
                                            StreamDelegate& delegate) override;

 private:
  CaptureService& screen_;
  AudioCaptureService& audio_;
};

}  // namespace orvex
