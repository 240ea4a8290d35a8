#include "platform/audio/pulse_audio_capture.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/audio_timeline.h"

namespace orvex::audio {

namespace {

constexpr const char* kDomain = "PulseAudio";
// A server that neither answers nor refuses (a stale TCP address) must not
// hang the start of a recording.
constexpr pa_usec_t kAnswerTimeout = 5 * PA_USEC_PER_SEC;
// Pieces of about this length come from the server: short enough to keep
// the latency low, long enough not to wake the thread too often.
constexpr pa_usec_t kPiece = 10 * PA_USEC_PER_MSEC;
// Measured capture times that stray further from the sample count than
// this move the timeline; closer ones are jitter.
constexpr MediaTime kTimingTolerance{20, 1000};

int64_t nanosOf(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// When the next sample to be read was captured, on the host clock, from the
// server's latest timing report: its write index and latencies then, moved
// on by the report's age (the report's time is the system clock's).
//
// This is pa_stream_get_latency's sum, kept signed: libpulse clamps the
// stream's time at zero while the stream is younger than the sink's
// latency, and a monitor stream that starts on a sink with a long latency
// (an idle sink often has hundreds of milliseconds) would be misplaced by
// that much. For a monitor, the sink's latency counts against the capture
// time: a sample is heard that much after the monitor gets it.
std::optional<int64_t> captureTimeOfNextRead(pa_stream* stream, size_t bytesPerSecond,
                                             int64_t hostNow, int64_t systemNow) {
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (!timing || timing->write_index_corrupt || timing->read_index_corrupt) return std::nullopt;
  auto bytesToNanos = [bytesPerSecond](int64_t bytes) {
    return static_cast<int64_t>(static_cast<long double>(bytes) * 1e9L /
                                static_cast<long double>(bytesPerSecond));
  };
  const int64_t reportTime = static_cast<int64_t>(timing->timestamp.tv_sec) * 1'000'000'000 +
                             static_cast<int64_t>(timing->timestamp.tv_usec) * 1000;
  const int64_t age = systemNow - reportTime;
  // The stream time of the sample being captured now, less the one to be read.
  const int64_t latency =
      bytesToNanos(timing->write_index) +
      static_cast<int64_t>(timing->transport_usec + timing->source_usec) * 1000 -
      static_cast<int64_t>(timing->sink_usec) * 1000 + age - bytesToNanos(timing->read_index);
  return hostNow - latency;
}

std::string what(AudioSourceKind source) {
  return source == AudioSourceKind::systemAudio ? "system audio" : "the microphone";
}

struct LoopDeleter {
  void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct ContextDeleter {
  void operator()(pa_context* context) const { pa_context_unref(context); }
};
struct StreamDeleter {
  void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};

// The main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

class PulseCapture final : public AudioCapture {
 public:
  PulseCapture(const AudioCaptureParams& params, AudioCaptureSink sink)
      : params_(params),
        sink_(std::move(sink)),
        frameBytes_(sizeof(float) * static_cast<size_t>(params.channels)),
        bytesPerSecond_(frameBytes_ * static_cast<size_t>(params.sampleRate)),
        timeline_(params.sampleRate, kTimingTolerance) {}
  ~PulseCapture() override { stop(); }
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Connects and sets up the corked recording stream. Throws PlatformError;
  // the caller stops the capture then.
  void open();
  void start() override;
  void stop() override;

 private:
  [[noreturn]] void refuse(int code, const std::string& why) const;
  std::string serverError() const;
  // With the lock held: until done() holds, the server fails or the answer
  // timer fires.
  template <class Done>
  void waitForAnswer(Done done);

  static void onAnswerTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
  static void onContextState(pa_context* context, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onRead(pa_stream* stream, size_t bytes, void* self);
  static void onTimingUpdate(pa_stream* stream, int success, void* self);
  void readAvailable();
  void reportLoss(const std::string& why);

  const AudioCaptureParams params_;
  const AudioCaptureSink sink_;
  const size_t frameBytes_;
  const size_t bytesPerSecond_;
  // Declared first, so freed last, after the context and stream it runs.
  std::unique_ptr<pa_threaded_mainloop, LoopDeleter> loop_;
  std::unique_ptr<pa_context, ContextDeleter> context_;
  std::unique_ptr<pa_stream, StreamDeleter> stream_;
  bool loopRunning_ = false;  // the caller's thread (open, stop)

  // The loop's thread, or with the loop's lock held.
  AudioTimeline timeline_;
  bool started_ = false;
  bool stopped_ = false;
  bool lossReported_ = false;
  bool answerTimedOut_ = false;
  bool timingFresh_ = false;  // timing from after the start has come
};

void PulseCapture::refuse(int code, const std::string& why) const {
  throw PlatformError(kDomain, code, "cannot capture " + what(params_.source) + ": " + why);
}

std::string PulseCapture::serverError() const {
  return pa_strerror(context_ ? pa_context_errno(context_.get()) : PA_ERR_UNKNOWN);
}

template <class Done>
void PulseCapture::waitForAnswer(Done done) {
  // The state callbacks and the timer signal.
  pa_time_event* timer = pa_context_rttime_new(context_.get(), pa_rtclock_now() + kAnswerTimeout,
                                               &PulseCapture::onAnswerTimeout, this);
  while (!done() && !answerTimedOut_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) {
    pa_threaded_mainloop_wait(loop_.get());
  }
  if (timer) pa_threaded_mainloop_get_api(loop_.get())->time_free(timer);
}

void PulseCapture::onAnswerTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                   void* userdata) {
  auto* self = static_cast<PulseCapture*>(userdata);
  self->answerTimedOut_ = true;
  pa_threaded_mainloop_signal(self->loop_.get(), 0);
}

void PulseCapture::open() {
  loop_.reset(pa_threaded_mainloop_new());
  if (!loop_) refuse(PA_ERR_INTERNAL, "out of memory");
  pa_threaded_mainloop_set_name(loop_.get(), "audio-capture");
  context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "orvex-capture"));
  if (!context_) refuse(PA_ERR_INTERNAL, "out of memory");
  pa_context_set_state_callback(context_.get(), &PulseCapture::onContextState, this);
  if (pa_threaded_mainloop_start(loop_.get()) < 0) {
    refuse(PA_ERR_INTERNAL, "cannot start the audio thread");
  }
  loopRunning_ = true;

  LoopLock lock(loop_.get());
  // Never spawn a server: the recorder starts nothing.
  if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    refuse(pa_context_errno(context_.get()),
           "no audio server could be reached (" + serverError() + ")");
  }
  waitForAnswer([this] { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; });
  if (pa_context_get_state(context_.get()) != PA_CONTEXT_READY) {
    if (answerTimedOut_) refuse(PA_ERR_TIMEOUT, "the audio server does not answer");
    refuse(pa_context_errno(context_.get()),
           "no audio server could be reached (" + serverError() + ")");
  }

  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(params_.sampleRate),
                            static_cast<uint8_t>(params_.channels)};
  if (params_.channels <= 0 || params_.channels > static_cast<int>(PA_CHANNELS_MAX) ||
      params_.sampleRate <= 0 || !pa_sample_spec_valid(&spec)) {
    refuse(PA_ERR_INVALID, "unsupported format (" + std::to_string(params_.sampleRate) + " Hz, " +
                               std::to_string(params_.channels) + " channels)");
  }
  pa_channel_map map{};
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  const char* name = params_.source == AudioSourceKind::systemAudio ? "system audio" : "microphone";
  stream_.reset(pa_stream_new(context_.get(), name, &spec, &map));
  if (!stream_) refuse(pa_context_errno(context_.get()), serverError());
  pa_stream_set_state_callback(stream_.get(), &PulseCapture::onStreamState, this);
  pa_stream_set_read_callback(stream_.get(), &PulseCapture::onRead, this);

  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kPiece, &spec));
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                     PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  // The monitor of whatever sink is the default; null is the default source.
  const char* device =
      params_.source == AudioSourceKind::systemAudio ? "@DEFAULT_MONITOR@" : nullptr;
  if (pa_stream_connect_record(stream_.get(), device, &attributes, flags) < 0) {
    refuse(pa_context_errno(context_.get()), "the audio server refused (" + serverError() + ")");
  }
  waitForAnswer([this] { return pa_stream_get_state(stream_.get()) != PA_STREAM_CREATING; });
  if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
    if (answerTimedOut_) refuse(PA_ERR_TIMEOUT, "the audio server does not answer");
    const std::string source = params_.source == AudioSourceKind::systemAudio
                                   ? "the audio server has no default output to listen to"
                                   : "the audio server has no default input";
    refuse(pa_context_errno(context_.get()), source + " (" + serverError() + ")");
  }
}

void PulseCapture::start() {
  if (!loopRunning_) refuse(PA_ERR_BADSTATE, "the capture was stopped");
  LoopLock lock(loop_.get());
  if (pa_context_get_state(context_.get()) != PA_CONTEXT_READY ||
      pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
    refuse(pa_context_errno(context_.get()),
           "the connection to the audio server was lost (" + serverError() + ")");
  }
  started_ = true;
  pa_operation* uncork = pa_stream_cork(stream_.get(), 0, nullptr, nullptr);
  if (!uncork) {
    refuse(pa_context_errno(context_.get()), "the audio server refused (" + serverError() + ")");
  }
  pa_operation_unref(uncork);
  // The timing the stream holds dates from before the start, when nothing
  // ran: its latency would be wrong by whatever it was then. Ask for fresh
  // timing after the uncork, and measure only with that.
  pa_operation* update =
      pa_stream_update_timing_info(stream_.get(), &PulseCapture::onTimingUpdate, this);
  if (update) pa_operation_unref(update);
}

void PulseCapture::stop() {
  if (!loopRunning_) return;
  {
    LoopLock lock(loop_.get());
    stopped_ = true;
    if (stream_) {
      pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
      pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
      if (pa_stream_get_state(stream_.get()) == PA_STREAM_READY)
        pa_stream_disconnect(stream_.get());
    }
    if (context_) {
      pa_context_set_state_callback(context_.get(), nullptr, nullptr);
      pa_context_disconnect(context_.get());
    }
  }
  // Joins the loop's thread: no callback runs after this.
  if (!pa_threaded_mainloop_in_thread(loop_.get())) {
    pa_threaded_mainloop_stop(loop_.get());
    loopRunning_ = false;
  }
}

void PulseCapture::onContextState(pa_context* context, void* userdata) {
  auto* self = static_cast<PulseCapture*>(userdata);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
    self->reportLoss("the connection to the audio server was lost (" + self->serverError() + ")");
  }
  pa_threaded_mainloop_signal(self->loop_.get(), 0);
}

void PulseCapture::onStreamState(pa_stream* stream, void* userdata) {
  auto* self = static_cast<PulseCapture*>(userdata);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    self->reportLoss("the audio server ended the recording (" + self->serverError() + ")");
  }
  pa_threaded_mainloop_signal(self->loop_.get(), 0);
}

void PulseCapture::reportLoss(const std::string& why) {
  if (!started_ || stopped_ || lossReported_) return;
  lossReported_ = true;
  sink_.failed(PlatformError(kDomain, pa_context_errno(context_.get()),
                             "capture of " + what(params_.source) + " ended: " + why));
}

void PulseCapture::onTimingUpdate(pa_stream*, int success, void* userdata) {
  if (success) static_cast<PulseCapture*>(userdata)->timingFresh_ = true;
}

void PulseCapture::onRead(pa_stream*, size_t, void* userdata) {
  static_cast<PulseCapture*>(userdata)->readAvailable();
}

void PulseCapture::readAvailable() {
  pa_stream* stream = stream_.get();
  while (!stopped_ && pa_stream_readable_size(stream) > 0) {
    const int64_t now = nanosOf(CLOCK_MONOTONIC);
    std::optional<int64_t> captured;
    if (timingFresh_) {
      captured = captureTimeOfNextRead(stream, bytesPerSecond_, now, nanosOf(CLOCK_REALTIME));
    }

    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    const int64_t frames = static_cast<int64_t>(bytes / frameBytes_);
    if (!data) {
      timeline_.skip(frames);  // lost on the way: the gap stays in the track
      pa_stream_drop(stream);
      continue;
    }
    std::optional<MediaTime> measured;
    if (captured) measured = MediaTime::fromNanos(*captured);
    // Without a measurement yet, the piece is taken to have just ended.
    const MediaTime fallback =
        MediaTime::fromNanos(now) - MediaTime{frames, static_cast<int32_t>(params_.sampleRate)};

    auto buffer = std::make_shared<AudioBuffer>();
    buffer->sampleRate = params_.sampleRate;
    buffer->channels = params_.channels;
    buffer->samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(params_.channels));
    std::memcpy(buffer->samples.data(), data, buffer->samples.size() * sizeof(float));
    pa_stream_drop(stream);

    Sample sample;
    sample.presentationTime = timeline_.place(measured, fallback, frames);
    sample.duration = MediaTime{frames, static_cast<int32_t>(params_.sampleRate)};
    sample.audio = std::move(buffer);
    sink_.sample(std::move(sample));
  }
}

}  // namespace

std::unique_ptr<AudioCapture> PulseAudioCaptureService::openCapture(
    const AudioCaptureParams& params, AudioCaptureSink sink) {
  return openedOrStopped(std::make_unique<PulseCapture>(params, std::move(sink)));
}

std::optional<std::string> pulseAudioServerName() {
  std::unique_ptr<pa_mainloop, void (*)(pa_mainloop*)> loop(pa_mainloop_new(), &pa_mainloop_free);
  if (!loop) return std::nullopt;
  std::unique_ptr<pa_context, ContextDeleter> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "orvex-capture"));
  if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::nullopt;
  }
  std::optional<std::string> name;
  pa_operation* asking = nullptr;
  const int64_t deadline = nanosOf(CLOCK_MONOTONIC) + static_cast<int64_t>(kAnswerTimeout) * 1000;
  while (nanosOf(CLOCK_MONOTONIC) < deadline) {
    const pa_context_state_t state = pa_context_get_state(context.get());
    if (!PA_CONTEXT_IS_GOOD(state)) break;
    if (state == PA_CONTEXT_READY && !asking) {
      asking = pa_context_get_server_info(
          context.get(),
          [](pa_context*, const pa_server_info* info, void* userdata) {
            if (info && info->server_name) {
              *static_cast<std::optional<std::string>*>(userdata) = info->server_name;
            }
          },
          &name);
      if (!asking) break;
    }
    if (asking && pa_operation_get_state(asking) != PA_OPERATION_RUNNING) break;
    // Wakes at least every 100 ms to look at the deadline.
    if (pa_mainloop_prepare(loop.get(), 100 * PA_USEC_PER_MSEC) < 0 ||
        pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0) {
      break;
    }
  }
  if (asking) pa_operation_unref(asking);
  pa_context_disconnect(context.get());
  return name;
}

}  // namespace orvex::audio
