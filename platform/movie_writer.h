#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/media_time.h"
#include "platform/capture_stream.h"
#include "platform/pixel_buffer.h"

namespace orvex {

enum class VideoCodec { h264, hevc };

enum class VideoProfileLevel { h264HighAutoLevel };

// The compression properties are the four always-present entries
// (averageBitRate, expectedSourceFrameRate, maxKeyFrameInterval,
// allowFrameReordering) and, for H.264 only, profileLevel.
struct VideoSettings {
  VideoCodec codec = VideoCodec::h264;
  int64_t width = 0;  // pixels
  int64_t height = 0;
  int64_t averageBitRate = 0;           // bits per second
  int64_t expectedSourceFrameRate = 0;  // frames per second
  int64_t maxKeyFrameInterval = 0;      // frames
  bool allowFrameReordering = false;    // false: no B-frames
  std::optional<VideoProfileLevel> profileLevel;
  bool bt709 = true;  // BT.709 primaries, transfer function and matrix, video range
  bool expectsMediaDataInRealTime = true;
};

struct AudioSettings {
  uint32_t formatID = 0x61616320;  // 'aac '
  int sampleRate = 48000;
  int channels = 2;
  int64_t bitRate = 192000;
  bool expectsMediaDataInRealTime = true;
};

// One track of the movie. All calls may come from any thread, one at a time
// (the recorder serialises them under its lock).
class MovieWriterInput {
 public:
  virtual ~MovieWriterInput() = default;
  // False while the input cannot take a sample now (its queue is full, or the
  // writer failed); the caller drops the sample instead of queueing it.
  virtual bool isReadyForMoreMediaData() = 0;
  // No more samples follow on this track.
  virtual void markAsFinished() = 0;
};

class MovieVideoInput : public MovieWriterInput {
 public:
  // Queues the picture at the movie time (after startSession). The buffer is
  // held by reference until encoded and never written to. False when it was
  // not accepted.
  virtual bool appendPixelBuffer(PixelBufferRef buffer, MediaTime presentationTime) = 0;
};

class MovieAudioInput : public MovieWriterInput {
 public:
  virtual bool appendAudio(const AudioBuffer& buffer, MediaTime presentationTime) = 0;
};

enum class MovieWriterStatus { unknown, writing, completed, failed, cancelled };

// An MPEG-4 movie file. The file is opened when the writer is made, so an
// unwritable path fails there. Inputs are added before startWriting; the
// file's tracks are in the order they were added.
class MovieWriter {
 public:
  virtual ~MovieWriter() = default;
  // Null when the input cannot join the file. The writer owns the input.
  virtual MovieVideoInput* addVideoInput(const VideoSettings& settings) = 0;
  virtual MovieAudioInput* addAudioInput(const AudioSettings& settings) = 0;
  // True when writing began; false (with error()) on failure.
  virtual bool startWriting() = 0;
  // Instead of writing: removes the file the writer created, when nothing was
  // written to it (a recording that never got a frame leaves no empty file).
  virtual void cancelWriting() = 0;
  // Movie time at which the timeline starts.
  virtual void startSession(MediaTime sourceTime) = 0;
  // Movie time at which the movie ends.
  virtual void endSession(MediaTime sourceTime) = 0;
  // Completes the file after every input was marked finished; the completion
  // runs once, on a thread of the writer's, when the file is complete or has
  // failed.
  virtual void finishWriting(std::function<void()> completion) = 0;
  virtual MovieWriterStatus status() = 0;
  // The failure, with a readable description; absent when none.
  virtual std::optional<std::string> error() = 0;
};

class MovieWriterFactory {
 public:
  virtual ~MovieWriterFactory() = default;
  // Creates the file at path. Throws PlatformError when it cannot be created.
  virtual std::unique_ptr<MovieWriter> makeWriter(const std::string& path) = 0;
};

}  // namespace orvex
