#include "orvex-capture/recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <thread>

#include "common/numbers.h"
#include "orvex-capture/status_lines.h"
#include "platform/platform_error.h"

namespace orvex::capture {

int64_t averageBitRate(int64_t width, int64_t height, int64_t fps) {
  double rate = std::trunc(static_cast<double>(width * height) * static_cast<double>(fps) * 0.09);
  rate = std::min(std::max(rate, 8'000'000.0), 90'000'000.0);
  return static_cast<int64_t>(rate);
}

VideoSettings videoSettings(const RecorderParams& params) {
  VideoSettings s;
  s.codec = params.codec;
  s.width = params.width;
  s.height = params.height;
  s.averageBitRate = averageBitRate(params.width, params.height, params.fps);
  s.expectedSourceFrameRate = params.fps;
  s.maxKeyFrameInterval = params.fps * 2;
  s.allowFrameReordering = false;
  if (params.codec == VideoCodec::h264) s.profileLevel = VideoProfileLevel::h264HighAutoLevel;
  s.bt709 = true;
  s.expectsMediaDataInRealTime = true;
  return s;
}

AudioSettings audioSettings(bool mic) {
  AudioSettings s;
  s.formatID = 0x61616320;
  s.sampleRate = 48000;
  s.channels = mic ? 1 : 2;
  s.bitRate = mic ? 128000 : 192000;
  s.expectsMediaDataInRealTime = true;
  return s;
}

void removeOldOutput(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) (void)::unlink(path.c_str());
}

std::optional<AudioPiece> laterAudio(std::shared_ptr<const AudioBuffer> buffer, MediaTime t,
                                     MediaTime trackEnd) {
  if (!buffer || buffer->sampleRate <= 0 || buffer->channels <= 0) return std::nullopt;
  const int64_t frames = buffer->frameCount();
  if (frames <= 0) return std::nullopt;
  if (!trackEnd.isValid() || !(t < trackEnd)) return AudioPiece{std::move(buffer), t};

  // Whole samples of overlap, rounded: a start within half a sample of the
  // end is the next sample, not an overlap of a fraction of one.
  const MediaTime overlap = trackEnd - t;
  const int64_t skip = roundHalfAway(overlap.seconds() * buffer->sampleRate);
  if (skip <= 0) return AudioPiece{std::move(buffer), t};
  if (skip >= frames) return std::nullopt;
  auto later = std::make_shared<AudioBuffer>();
  later->sampleRate = buffer->sampleRate;
  later->channels = buffer->channels;
  later->samples.assign(buffer->samples.begin() + skip * buffer->channels, buffer->samples.end());
  return AudioPiece{std::move(later), t + MediaTime{skip, buffer->sampleRate}};
}

std::optional<AudioPiece> earlierAudio(const AudioPiece& piece, MediaTime end) {
  const std::shared_ptr<const AudioBuffer>& buffer = piece.buffer;
  const int64_t keep = roundHalfAway((end - piece.time).seconds() * buffer->sampleRate);
  if (keep <= 0) return std::nullopt;
  if (keep >= buffer->frameCount()) return piece;
  auto earlier = std::make_shared<AudioBuffer>();
  earlier->sampleRate = buffer->sampleRate;
  earlier->channels = buffer->channels;
  earlier->samples.assign(buffer->samples.begin(),
                          buffer->samples.begin() + keep * buffer->channels);
  return AudioPiece{std::move(earlier), piece.time};
}

MediaTime audioEnd(const AudioPiece& piece) {
  return piece.time + MediaTime{piece.buffer->frameCount(), piece.buffer->sampleRate};
}

Recorder::Recorder(const RecorderParams& params, RecorderEnvironment environment)
    : env_(std::move(environment)) {
  removeOldOutput(params.path);
  writer_ = env_.writers->makeWriter(params.path);
  videoInput_ = writer_->addVideoInput(videoSettings(params));
  if (!videoInput_) throw PlatformError("orvex-capture", 1, "cannot add video track");
}

void Recorder::addAudioTrack(bool mic) {
  MovieAudioInput* input = writer_->addAudioInput(audioSettings(mic));
  if (!input) return;  // the track is simply missing; its samples are dropped
  (mic ? micInput_ : audioInput_) = input;
}

void Recorder::setOnFirstFrame(std::function<void()> onFirstFrame) {
  std::lock_guard<std::mutex> guard(lock_);
  onFirstFrame_ = std::move(onFirstFrame);
}

MediaTime Recorder::now() const {
  return MediaTime::fromNanos(static_cast<int64_t>(env_.clock->nowNanos()));
}

void Recorder::didOutputSample(CaptureStream&, const Sample& sample, StreamOutputType type) {
  if (!sample.valid) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (finished_) return;
  if (paused_) {
    if (type == StreamOutputType::screen || !pausedAt_) return;
    // Sound captured before the pause began arrives only now, by the
    // capture's latency; it belongs before the cut, and without it the
    // track would have a gap there. Nothing captured after goes in.
    appendAudioLocked(sample, type, *pausedAt_);
    // A sink's monitor stamps its buffers with when they will be heard,
    // ahead of their arrival: the sound heard just after the resume
    // arrives before it. The latest few buffers wait for the resume.
    heldAudio_.emplace_back(type, sample);
    if (heldAudio_.size() > kHeldAudioBuffers) heldAudio_.pop_front();
    return;
  }
  switch (type) {
    case StreamOutputType::screen:
      appendFrameLocked(sample);
      break;
    case StreamOutputType::audio:
    case StreamOutputType::microphone:
      appendAudioLocked(sample, type, std::nullopt);
      break;
  }
}

void Recorder::appendFrameLocked(const Sample& sample) {
  if (sample.status != FrameStatus::complete || !sample.image) return;
  const MediaTime p = sample.presentationTime;

  if (!firstPTS_) {
    // A stop requested before any frame ends the run without a movie; a
    // frame that comes in while the stop sequence is getting under way must
    // not start one.
    if (stopping_) return;
    if (!writer_->startWriting()) {
      std::string message = writer_->error().value_or("writer failed");
      // The file was opened at construction, so a start failure is rare and
      // lasting: say it once, not for every frame that tries again.
      if (reportedStartError_ != message) {
        reportedStartError_ = message;
        emit({{"event", "error"}, {"error", message}});
      }
      return;
    }
    writer_->startSession(MediaTime::zero());
    firstPTS_ = p;
    if (onFirstFrame_) {
      std::function<void()> started = std::move(onFirstFrame_);
      onFirstFrame_ = nullptr;
      env_.runOnMain(std::move(started));
    }
  }

  const MediaTime t = p - *firstPTS_ - pauseOffset_;
  if (!(t > lastVideoTime_) && frames_ != 0) return;  // strictly later than the last one
  if (!videoInput_->isReadyForMoreMediaData() || !videoInput_->appendPixelBuffer(sample.image, t)) {
    noteRefusedFrameLocked(t);
    return;
  }
  ++frames_;
  lastVideoTime_ = t;
  lastPixel_ = sample.image;
}

void Recorder::noteRefusedFrameLocked(MediaTime t) {
  ++refusedFrames_;
  // A stretch of refusals ends after a second without one; pictures taken in
  // between do not end it, since an encoder that keeps only some of them is
  // just as far behind.
  if (!refusingSince_ || t - lastRefusal_ >= kFallingBehindAfter) refusingSince_ = t;
  lastRefusal_ = t;
  if (t - *refusingSince_ < kFallingBehindAfter) return;
  if (lastBehindWarning_ && t - *lastBehindWarning_ < kFallingBehindRepeat) return;
  lastBehindWarning_ = t;
  emit(
      {{"event", "warning"},
       {"warning", "the encoder is falling behind: " + std::to_string(refusedFrames_) +
                       " frames dropped; lower --fps, record a smaller area or use --codec h264"}});
}

void Recorder::appendAudioLocked(const Sample& sample, StreamOutputType type,
                                 std::optional<MediaTime> capturedBefore) {
  if (!firstPTS_) return;  // nothing before the first frame
  const bool system = type == StreamOutputType::audio;
  MovieAudioInput* input = system ? audioInput_ : micInput_;
  if (!input || !input->isReadyForMoreMediaData()) return;
  const MediaTime t = sample.presentationTime - *firstPTS_ - pauseOffset_;
  if (!(t >= MediaTime::zero())) return;
  // Buffers captured before or during a pause but delivered after it, and
  // timestamps that jitter, would overlap what the track already holds or
  // go back in time: only the part after the track's end goes in.
  MediaTime& trackEnd = system ? audioEnd_ : micEnd_;
  const MediaTime from = !trackEnd.isValid() || (audioFloor_.isValid() && audioFloor_ > trackEnd)
                             ? audioFloor_
                             : trackEnd;
  std::optional<AudioPiece> piece = laterAudio(sample.audio, t, from);
  if (piece && capturedBefore) {
    piece = earlierAudio(*piece, *capturedBefore - *firstPTS_ - pauseOffset_);
  }
  if (!piece) return;
  if (input->appendAudio(*piece->buffer, piece->time)) trackEnd = audioEnd(*piece);
}

std::optional<double> Recorder::videoSeconds(double atHost) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!firstPTS_ || paused_) return std::nullopt;
  double v = atHost - firstPTS_->seconds() - pauseOffset_.seconds();
  return v >= 0 ? v : 0;
}

std::optional<double> Recorder::videoSecondsThen(double atHost) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!firstPTS_) return std::nullopt;
  const double firstSeconds = firstPTS_->seconds();
  if (atHost < firstSeconds) return std::nullopt;
  if (paused_ && pausedAt_ && atHost >= pausedAt_->seconds()) return std::nullopt;
  double cut = 0;
  for (const auto& [from, to] : pauses_) {
    if (atHost < from.seconds()) break;
    if (atHost < to.seconds()) return std::nullopt;
    cut += (to - from).seconds();
  }
  return atHost - firstSeconds - cut;
}

bool Recorder::isPaused() {
  std::lock_guard<std::mutex> guard(lock_);
  return paused_;
}

void Recorder::pause() {
  std::lock_guard<std::mutex> guard(lock_);
  if (paused_ || !firstPTS_) return;
  paused_ = true;
  pausedAt_ = now();
  emit({{"event", "paused"}});
}

void Recorder::resume() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!paused_ || !pausedAt_) return;
  // Where the cut is on the movie's timeline: sound captured during the
  // pause would land before it, so nothing of it goes in after the resume.
  audioFloor_ = *pausedAt_ - *firstPTS_ - pauseOffset_;
  const MediaTime resumedAt = now();
  pauseOffset_ = pauseOffset_ + (resumedAt - *pausedAt_);
  pauses_.emplace_back(*pausedAt_, resumedAt);
  paused_ = false;
  pausedAt_.reset();
  std::deque<std::pair<StreamOutputType, Sample>> held;
  held.swap(heldAudio_);
  for (const auto& [type, sample] : held) appendAudioLocked(sample, type, std::nullopt);
  emit({{"event", "resumed"}});
}

void Recorder::didStopWithError(CaptureStream&, const PlatformError& error) {
  emit({{"event", "warning"}, {"warning", "capture stopped: " + error.description()}});
  stopAndExit();
}

void Recorder::stopAndExit() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    stopping_ = true;
  }
  env_.runDetached([this] { finalize(); });
}

FinishedTracks Recorder::finishTracks() {
  std::unique_lock<std::mutex> guard(lock_);
  finished_ = true;
  if (!firstPTS_) return {};

  // A stop while paused ends the movie where the pause began: the paused
  // span was cut by the user and is neither shown nor counted.
  const MediaTime endHost = paused_ && pausedAt_ ? *pausedAt_ : now();
  const MediaTime end = endHost - *firstPTS_ - pauseOffset_;
  if (lastPixel_ && end > lastVideoTime_) {
    // The intake is closed, so waiting here holds up no sample; it lets an
    // encoder that is still catching up take the closing picture.
    auto deadline = std::chrono::steady_clock::now() + env_.finalFrameWait;
    bool ready = videoInput_->isReadyForMoreMediaData();
    while (!ready && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ready = videoInput_->isReadyForMoreMediaData();
    }
    if (ready) {
      (void)videoInput_->appendPixelBuffer(lastPixel_, end);
      lastVideoTime_ = end;
    }
  }
  videoInput_->markAsFinished();
  if (audioInput_) audioInput_->markAsFinished();
  if (micInput_) micInput_->markAsFinished();
  return {true, lastVideoTime_.seconds(), frames_};
}

void Recorder::finalize() {
  if (onStop_) onStop_();
  if (stream_) {
    try {
      stream_->stopCapture();
    } catch (const std::exception&) {
      // A stream that cannot be stopped cleanly changes nothing here.
    }
  }
  const FinishedTracks tracks = finishTracks();
  if (log_) log_->close();

  if (tracks.started) {
    MediaTime end;
    {
      std::lock_guard<std::mutex> guard(lock_);
      end = lastVideoTime_;
    }
    writer_->endSession(end);
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    writer_->finishWriting([&done] { done.set_value(); });
    finished.wait();
  } else {
    writer_->cancelWriting();  // the file opened at construction holds nothing
  }

  if (tracks.started && writer_->status() != MovieWriterStatus::failed) {
    emit({{"event", "stopped"},
          {"file", outPath_},
          {"seconds", tracks.seconds},
          {"frames", tracks.frames}});
    env_.exit(0);
    return;
  }
  std::string message = tracks.started ? writer_->error().value_or("writing failed")
                                       : std::string("no frame was captured");
  emit({{"event", "error"}, {"error", message}});
  env_.exit(1);
}

}  // namespace orvex::capture
