#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/movie_writer.h"

namespace orvex::media {

// Tuning of the FFmpeg movie writer; the defaults are the recorder's.
struct FfmpegWriterOptions {
  // Longest span of recorded data held in memory before it reaches the file
  // as a fragment: what a killed process can lose, also on a still screen.
  std::chrono::milliseconds fragmentInterval{1000};
  // Pictures waiting for the encoder; isReadyForMoreMediaData is false
  // while this many are queued.
  size_t queueCapacity = 4;
  // After the last fragment, rewrite the file as an ordinary MP4 (index in
  // front). Only for regular files; a device or pipe keeps the fragments.
  bool rewriteAtFinish = true;
  // Buffers of sound waiting, per audio track (the capture delivers pieces
  // of 5 to 10 ms); audio appends are refused beyond it.
  size_t audioQueueCapacity = 128;
};

// MP4 files through FFmpeg: H.264 (libx264, High profile) or HEVC (libx265,
// tagged hvc1), BT.709 video range, no B-frames, variable frame timing from
// the presentation times; AAC tracks through FFmpeg's own encoder, in the
// order added after the video track, each on a sample clock that starts
// with the movie (silence fills what the capture did not give).
//
//   appendPixelBuffer --> [bounded queue] --> encoder thread:
//     convert (NV12/BGRA -> encoder format) -> encode -> mux fragment
//     (cut every fragmentInterval, also while the screen stands still)
//   appendAudio --> [same queue] --> encoder thread:
//     convert (float -> planar float) -> place on the track's sample clock
//     -> FIFO -> encode 1024-sample frames -> mux fragment
//   finishWriting --> flush encoder -> last fragment -> rewrite as an
//     ordinary MP4 beside the file -> rename over it -> completion
//
// If the rewrite fails the fragmented file stays in place, playable, and the
// writer's error says why.
class FfmpegMovieWriterFactory final : public MovieWriterFactory {
 public:
  explicit FfmpegMovieWriterFactory(FfmpegWriterOptions options = {});
  // Opens (creates or truncates) the file now. Throws PlatformError, domain
  // "FFmpeg", when it cannot be created.
  std::unique_ptr<MovieWriter> makeWriter(const std::string& path) override;

 private:
  FfmpegWriterOptions options_;
};

// Readable text for an FFmpeg error code ("No space left on device").
std::string ffmpegErrorText(int code);

}  // namespace orvex::media
