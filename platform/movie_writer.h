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

struct VideoSettings {
  VideoCodec codec = VideoCodec::h264;
  int64_t width = 0;
  int64_t height = 0;
  int64_t averageBitRate = 0;
  int64_t expectedSourceFrameRate = 0;
  int64_t maxKeyFrameInterval = 0;
  bool allowFrameReordering = false;
  bool h264HighAutoLevel = false;  // profile key, H.264 only
  bool bt709 = true;               // primaries, transfer function and matrix
};

struct AudioSettings {
  uint32_t formatID = 0x61616320;  // 'aac '
  int sampleRate = 48000;
  int channels = 2;
  int64_t bitRate = 192000;
};

class MovieWriterInput {
 public:
  virtual ~MovieWriterInput() = default;
  virtual bool isReadyForMoreMediaData() = 0;
  virtual void markAsFinished() = 0;
};

class MovieVideoInput : public MovieWriterInput {
 public:
  virtual bool appendPixelBuffer(PixelBufferRef buffer, MediaTime presentationTime) = 0;
};

class MovieAudioInput : public MovieWriterInput {
 public:
  virtual bool appendAudio(const AudioBuffer& buffer, MediaTime presentationTime) = 0;
};

enum class MovieWriterStatus { unknown, writing, completed, failed, cancelled };

// An MPEG-4 movie file. The file is opened when the writer is made.
class MovieWriter {
 public:
  virtual ~MovieWriter() = default;
  virtual MovieVideoInput* addVideoInput(const VideoSettings& settings) = 0;  // null: cannot add
  virtual MovieAudioInput* addAudioInput(const AudioSettings& settings) = 0;  // null: cannot add
  virtual bool startWriting() = 0;
  virtual void startSession(MediaTime sourceTime) = 0;
  virtual void endSession(MediaTime sourceTime) = 0;
  virtual void finishWriting(std::function<void()> completion) = 0;
  virtual MovieWriterStatus status() = 0;
  virtual std::optional<std::string> error() = 0;
};

class MovieWriterFactory {
 public:
  virtual ~MovieWriterFactory() = default;
  // Throws PlatformError when the file cannot be created.
  virtual std::unique_ptr<MovieWriter> makeWriter(const std::string& path) = 0;
};

}  // namespace orvex
