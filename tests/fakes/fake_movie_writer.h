#pragma once

// A movie writer that writes nothing: it records every call it gets, in
// order, and answers as the test configures it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/movie_writer.h"
#include "platform/platform_error.h"

namespace orvex::fakes {

struct WriterCall {
  std::string what;    // "startWriting", "startSession", "append", "appendAudio", "markAsFinished",
                       // "endSession", "finishWriting", "addVideoInput", "addAudioInput"
  std::string track;   // "video", "audio0", "audio1" for input calls
  double seconds = 0;  // the time passed, for timed calls
  const PixelBuffer* picture = nullptr;
  int64_t frames = 0;     // appendAudio: samples per channel
  float firstSample = 0;  // appendAudio: the first value, to tell which part went in
};

// Shared by the factory, the writer and its inputs, and kept by the test.
struct FakeWriterState {
  std::mutex lock;
  std::vector<WriterCall> calls;
  std::vector<std::string> createdPaths;
  std::optional<VideoSettings> videoSettings;
  std::vector<AudioSettings> audioSettings;

  // Behaviour
  std::optional<PlatformError> makeFailure;  // makeWriter throws it
  bool canAddVideo = true;
  bool canAddAudio = true;
  int startFailures = 0;  // startWriting fails this many times
  std::optional<std::string> startError = std::string("the disk is not ready");
  std::atomic<bool> ready{true};  // isReadyForMoreMediaData
  std::atomic<bool> acceptAppends{true};
  bool failAtFinish = false;  // status failed after finishWriting
  std::optional<std::string> finishError = std::string("No space left on device");
  MovieWriterStatus status = MovieWriterStatus::unknown;

  void record(std::string what, std::string track = "", double seconds = 0,
              const PixelBuffer* picture = nullptr) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back({std::move(what), std::move(track), seconds, picture});
  }
  std::vector<WriterCall> callsNamed(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<WriterCall> found;
    for (const WriterCall& c : calls) {
      if (c.what == what) found.push_back(c);
    }
    return found;
  }
  std::vector<std::string> callNames() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> names;
    for (const WriterCall& c : calls)
      names.push_back(c.track.empty() ? c.what : c.what + ":" + c.track);
    return names;
  }
};

class FakeVideoInput final : public MovieVideoInput {
 public:
  explicit FakeVideoInput(std::shared_ptr<FakeWriterState> state) : state_(std::move(state)) {}
  bool isReadyForMoreMediaData() override { return state_->ready; }
  void markAsFinished() override { state_->record("markAsFinished", "video"); }
  bool appendPixelBuffer(PixelBufferRef buffer, MediaTime t) override {
    if (!state_->acceptAppends) return false;
    state_->record("append", "video", t.seconds(), buffer.get());
    return true;
  }

 private:
  std::shared_ptr<FakeWriterState> state_;
};

class FakeAudioInput final : public MovieAudioInput {
 public:
  FakeAudioInput(std::shared_ptr<FakeWriterState> state, std::string track)
      : state_(std::move(state)), track_(std::move(track)) {}
  bool isReadyForMoreMediaData() override { return state_->ready; }
  void markAsFinished() override { state_->record("markAsFinished", track_); }
  bool appendAudio(const AudioBuffer& buffer, MediaTime t) override {
    if (!state_->acceptAppends) return false;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->calls.push_back({"appendAudio", track_, t.seconds(), nullptr, buffer.frameCount(),
                             buffer.samples.empty() ? 0.0f : buffer.samples.front()});
    return true;
  }

 private:
  std::shared_ptr<FakeWriterState> state_;
  std::string track_;
};

class FakeMovieWriter final : public MovieWriter {
 public:
  explicit FakeMovieWriter(std::shared_ptr<FakeWriterState> state) : state_(std::move(state)) {}

  MovieVideoInput* addVideoInput(const VideoSettings& settings) override {
    state_->record("addVideoInput");
    if (!state_->canAddVideo) return nullptr;
    state_->videoSettings = settings;
    video_ = std::make_unique<FakeVideoInput>(state_);
    return video_.get();
  }
  MovieAudioInput* addAudioInput(const AudioSettings& settings) override {
    state_->record("addAudioInput");
    if (!state_->canAddAudio) return nullptr;
    state_->audioSettings.push_back(settings);
    audio_.push_back(
        std::make_unique<FakeAudioInput>(state_, "audio" + std::to_string(audio_.size())));
    return audio_.back().get();
  }
  bool startWriting() override {
    state_->record("startWriting");
    if (state_->startFailures > 0) {
      --state_->startFailures;
      state_->status = MovieWriterStatus::failed;
      return false;
    }
    state_->status = MovieWriterStatus::writing;
    return true;
  }
  void cancelWriting() override { state_->record("cancelWriting"); }
  void startSession(MediaTime t) override { state_->record("startSession", "", t.seconds()); }
  void endSession(MediaTime t) override { state_->record("endSession", "", t.seconds()); }
  void finishWriting(std::function<void()> completion) override {
    state_->record("finishWriting");
    state_->status =
        state_->failAtFinish ? MovieWriterStatus::failed : MovieWriterStatus::completed;
    // On a thread of the writer's, as the real one does.
    std::thread(std::move(completion)).detach();
  }
  MovieWriterStatus status() override { return state_->status; }
  std::optional<std::string> error() override {
    if (state_->status != MovieWriterStatus::failed) return std::nullopt;
    return state_->failAtFinish ? state_->finishError : state_->startError;
  }

 private:
  std::shared_ptr<FakeWriterState> state_;
  std::unique_ptr<FakeVideoInput> video_;
  std::vector<std::unique_ptr<FakeAudioInput>> audio_;
};

class FakeMovieWriterFactory final : public MovieWriterFactory {
 public:
  std::shared_ptr<FakeWriterState> state = std::make_shared<FakeWriterState>();

  std::unique_ptr<MovieWriter> makeWriter(const std::string& path) override {
    state->record("makeWriter");
    state->createdPaths.push_back(path);
    if (state->makeFailure) throw *state->makeFailure;
    return std::make_unique<FakeMovieWriter>(state);
  }
};

}  // namespace orvex::fakes
