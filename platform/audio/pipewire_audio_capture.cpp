#include "platform/audio/pipewire_audio_capture.h"

#include <errno.h>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/raw.h>
#include <spa/pod/builder.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/graph_clock.h"

namespace orvex::audio {

namespace {

constexpr const char* kDomain = "PipeWire";
// A daemon that neither answers nor refuses must not hang the start of a
// recording; the session manager links a new stream well within this.
constexpr int64_t kAnswerTimeoutNanos = 5'000'000'000;
// How long a default device may stay unnamed: the session manager clears and
// names them again whenever it weighs the devices anew (a stream or a device
// came or went).
constexpr int64_t kDefaultDeviceWaitNanos = 2'000'000'000;
// The graph's clock reports exact cycle times; what strays further than
// this from the sample count is a real jump (a suspend, another device), or
// the device's clock drifting from the host's, corrected in steps this big.
constexpr MediaTime kTimingTolerance{4, 1000};
constexpr const char* kDefaultSinkKey = "default.audio.sink";
constexpr const char* kDefaultSourceKey = "default.audio.source";

int64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::string what(AudioSourceKind source) {
  return source == AudioSourceKind::systemAudio ? "system audio" : "the microphone";
}

// A connection to the daemon on a thread loop of its own, which keeps what
// the "default" metadata says about the default sink and source. Methods
// marked "locked" run with the loop's lock held, or on the loop's thread.
class DaemonConnection {
 public:
  DaemonConnection() = default;
  ~DaemonConnection() { close(); }
  DaemonConnection(const DaemonConnection&) = delete;
  DaemonConnection& operator=(const DaemonConnection&) = delete;

  // Starts the loop and connects; 0, or a negative errno.
  int open() {
    initPipeWireOnce();
    loop_ = pw_thread_loop_new("audio-capture", nullptr);
    if (loop_ == nullptr) return -errno;
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr) return -errno;
    if (pw_thread_loop_start(loop_) < 0) return -EIO;
    Lock lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) return -errno;
    coreEvents_.version = PW_VERSION_CORE_EVENTS;
    coreEvents_.done = &onCoreDone;
    coreEvents_.error = &onCoreError;
    registryEvents_.version = PW_VERSION_REGISTRY_EVENTS;
    registryEvents_.global = &onGlobal;
    // PipeWire's interface macros cast the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    pw_core_add_listener(core_, &coreListener_, &coreEvents_, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_ == nullptr) return -errno;
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents_, this);
#pragma GCC diagnostic pop
    return 0;
  }

  // Ends the loop's thread (no callback runs after this) and frees
  // everything. Not on the loop's thread.
  void close() {
    if (loop_ == nullptr) return;
    pw_thread_loop_stop(loop_);
    if (onClose) onClose();
    if (core_ != nullptr) pw_core_disconnect(core_);
    if (context_ != nullptr) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
    core_ = nullptr;
    context_ = nullptr;
  }

  // Locked: until every request sent so far was answered (the globals and
  // the metadata's properties included). False after a failure or timeout.
  bool roundTrip() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
#pragma GCC diagnostic pop
    return waitFor([this, seq] { return doneSeq_ >= seq; });
  }

  // Locked: until done() holds, the connection fails or the timeout runs
  // out. The stream's and the core's callbacks signal.
  template <class Done>
  bool waitFor(Done done) {
    timespec deadline{};
    pw_thread_loop_get_time(loop_, &deadline, kAnswerTimeoutNanos);
    while (!done() && !lost_) {
      if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) {
        timedOut_ = true;
        return done();
      }
    }
    return done();
  }

  // Locked: until the metadata names key, the connection fails or
  // kDefaultDeviceWaitNanos go by.
  bool awaitNamed(const char* key) {
    timespec deadline{};
    pw_thread_loop_get_time(loop_, &deadline, kDefaultDeviceWaitNanos);
    while (!names(key) && !lost_) {
      if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
    }
    return names(key);
  }

  pw_thread_loop* loop() const { return loop_; }
  pw_core* core() const { return core_; }
  // Locked.
  bool lost() const { return lost_; }
  bool timedOut() const { return timedOut_; }
  const std::string& lostWhy() const { return lostWhy_; }
  bool names(const char* key) const {
    const std::optional<std::string>& value =
        std::strcmp(key, kDefaultSinkKey) == 0 ? defaultSink_ : defaultSource_;
    return value.has_value() && !value->empty();
  }

  // Called on the loop's thread when the connection fails.
  std::function<void(const std::string& why)> onLost;
  // Called by close() once the loop stopped, before the core goes.
  std::function<void()> onClose;

  // The loop's lock for a scope.
  class Lock {
   public:
    explicit Lock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~Lock() { pw_thread_loop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pw_thread_loop* loop_;
  };

 private:
  static void onCoreDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<DaemonConnection*>(data);
    if (id == PW_ID_CORE) self->doneSeq_ = seq;
    pw_thread_loop_signal(self->loop_, false);
  }

  static void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
    auto* self = static_cast<DaemonConnection*>(data);
    if (id != PW_ID_CORE) return;
    self->lost_ = true;
    self->lostWhy_ = message != nullptr && *message != '\0' ? message : std::strerror(-res);
    if (res == -EPIPE) self->lostWhy_ = std::strerror(EPIPE);
    if (self->onLost) self->onLost(self->lostWhy_);
    pw_thread_loop_signal(self->loop_, false);
  }

  static void onGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                       uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<DaemonConnection*>(data);
    if (self->metadata_ != nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
    const char* name = props != nullptr ? spa_dict_lookup(props, "metadata.name") : nullptr;
    if (name == nullptr || std::strcmp(name, "default") != 0) return;
    self->metadataEvents_.version = PW_VERSION_METADATA_EVENTS;
    self->metadataEvents_.property = &onProperty;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    self->metadata_ = static_cast<pw_metadata*>(
        pw_registry_bind(self->registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (self->metadata_ != nullptr) {
      pw_metadata_add_listener(self->metadata_, &self->metadataListener_, &self->metadataEvents_,
                               self);
    }
#pragma GCC diagnostic pop
  }

  static int onProperty(void* data, uint32_t subject, const char* key, const char* /*type*/,
                        const char* value) {
    auto* self = static_cast<DaemonConnection*>(data);
    if (subject != PW_ID_CORE) return 0;
    auto set = [value](std::optional<std::string>& slot) {
      slot = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    if (key == nullptr) {  // everything cleared
      self->defaultSink_.reset();
      self->defaultSource_.reset();
    } else if (std::strcmp(key, kDefaultSinkKey) == 0) {
      set(self->defaultSink_);
    } else if (std::strcmp(key, kDefaultSourceKey) == 0) {
      set(self->defaultSource_);
    }
    pw_thread_loop_signal(self->loop_, false);
    return 0;
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_metadata* metadata_ = nullptr;
  spa_hook coreListener_{};
  spa_hook registryListener_{};
  spa_hook metadataListener_{};
  pw_core_events coreEvents_{};
  pw_registry_events registryEvents_{};
  pw_metadata_events metadataEvents_{};
  // The loop's thread, or locked.
  int doneSeq_ = -1;
  bool lost_ = false;
  bool timedOut_ = false;
  std::string lostWhy_;
  std::optional<std::string> defaultSink_;
  std::optional<std::string> defaultSource_;
};

class PipeWireCapture final : public AudioCapture {
 public:
  PipeWireCapture(const AudioCaptureParams& params, AudioCaptureSink sink)
      : params_(params), sink_(std::move(sink)) {}
  ~PipeWireCapture() override { stop(); }
  PipeWireCapture(const PipeWireCapture&) = delete;
  PipeWireCapture& operator=(const PipeWireCapture&) = delete;

  // Connects and links the stream to its device; samples are dropped until
  // the start. Throws PlatformError; the caller stops the capture then.
  void open();
  void start() override;
  void stop() override;

 private:
  [[noreturn]] void refuse(int code, const std::string& why) const {
    throw PlatformError(kDomain, code, "cannot capture " + what(params_.source) + ": " + why);
  }
  int connectStream();
  void reportLoss(const std::string& why);

  static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                             const char* error);
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void onProcess(void* data);

  const AudioCaptureParams params_;
  const AudioCaptureSink sink_;
  DaemonConnection daemon_;
  pw_stream* stream_ = nullptr;
  spa_hook streamListener_{};
  pw_stream_events streamEvents_{};
  bool opened_ = false;  // the caller's thread

  // The loop's thread, or locked.
  bool streaming_ = false;
  std::string streamError_;
  // Set on the loop's thread when the format is agreed, read by process.
  std::atomic<int> rate_{0};
  std::atomic<int> channels_{0};

  // The data thread (process); delivery guarded by deliveryMutex_.
  std::mutex deliveryMutex_;
  bool started_ = false;                        // guarded by deliveryMutex_
  bool stopped_ = false;                        // guarded by deliveryMutex_
  bool lossReported_ = false;                   // guarded by deliveryMutex_
  std::optional<GraphClockTimeline> timeline_;  // data thread
  int timelineRate_ = 0;                        // data thread
};

void PipeWireCapture::open() {
  opened_ = true;
  if (params_.channels <= 0 || params_.channels > 2) {
    refuse(EINVAL, "unsupported format (" + std::to_string(params_.channels) + " channels)");
  }
  const int connected = daemon_.open();
  if (connected < 0) {
    refuse(-connected,
           "no audio server could be reached (" + std::string(std::strerror(-connected)) + ")");
  }
  DaemonConnection::Lock lock(daemon_.loop());
  // The first trip gives the globals (the metadata is bound then), the
  // second the metadata's properties.
  if (!daemon_.roundTrip() || !daemon_.roundTrip()) {
    if (daemon_.lost()) {
      refuse(EPIPE, "no audio server could be reached (" + daemon_.lostWhy() + ")");
    }
    refuse(ETIMEDOUT, "the audio server does not answer");
  }
  if (params_.source == AudioSourceKind::systemAudio && !daemon_.awaitNamed(kDefaultSinkKey)) {
    refuse(ENOENT, "the audio server has no default output to listen to (No such entity)");
  }
  if (params_.source == AudioSourceKind::microphone && !daemon_.awaitNamed(kDefaultSourceKey)) {
    refuse(ENOENT, "the audio server has no default input (No such entity)");
  }

  daemon_.onLost = [this](const std::string& why) {
    reportLoss("the connection to the audio server was lost (" + why + ")");
  };
  daemon_.onClose = [this] {
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    stream_ = nullptr;
  };
  const int result = connectStream();
  if (result < 0) {
    refuse(-result, "the audio server refused (" + std::string(std::strerror(-result)) + ")");
  }
  // Linked once the format is agreed: the session manager found the target.
  const bool linked = daemon_.waitFor([this] { return rate_.load() > 0 || !streamError_.empty(); });
  if (!streamError_.empty()) refuse(EIO, "the audio server refused (" + streamError_ + ")");
  if (daemon_.lost()) {
    refuse(EPIPE, "the connection to the audio server was lost (" + daemon_.lostWhy() + ")");
  }
  if (!linked) refuse(ETIMEDOUT, "the audio server does not answer");
}

// Locked. One format: interleaved 32-bit float in the asked-for channels;
// no rate, so the converter offers the graph's own.
int PipeWireCapture::connectStream() {
  const bool system = params_.source == AudioSourceKind::systemAudio;
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Production",
      PW_KEY_NODE_NAME, "orvex-capture", PW_KEY_MEDIA_NAME, system ? "system audio" : "microphone",
      PW_KEY_APP_NAME, "orvex-capture", nullptr);
  if (system) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
  stream_ = pw_stream_new(daemon_.core(), system ? "system audio" : "microphone", props);
  if (stream_ == nullptr) return -errno;
  streamEvents_.version = PW_VERSION_STREAM_EVENTS;
  streamEvents_.state_changed = &onStateChanged;
  streamEvents_.param_changed = &onParamChanged;
  streamEvents_.process = &onProcess;
  pw_stream_add_listener(stream_, &streamListener_, &streamEvents_, this);

  uint8_t storage[512];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, storage, sizeof storage);
  // F32 at the graph's own rate (none asked for), mono or stereo.
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.channels = static_cast<uint32_t>(params_.channels);
  if (params_.channels == 2) {
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
  } else {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  }
  const spa_pod* formats[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
  // Process runs on the data thread, in the cycle itself: the clock it
  // reads is the cycle's.
  return pw_stream_connect(
      stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_RT_PROCESS),
      formats, 1);
}

void PipeWireCapture::start() {
  if (!opened_ || daemon_.loop() == nullptr) refuse(EINVAL, "the capture was stopped");
  {
    DaemonConnection::Lock lock(daemon_.loop());
    if (daemon_.lost()) {
      refuse(EPIPE, "the connection to the audio server was lost (" + daemon_.lostWhy() + ")");
    }
  }
  std::lock_guard<std::mutex> guard(deliveryMutex_);
  started_ = true;
}

void PipeWireCapture::stop() {
  {
    std::lock_guard<std::mutex> guard(deliveryMutex_);
    stopped_ = true;
  }
  if (daemon_.loop() == nullptr || pw_thread_loop_in_thread(daemon_.loop())) return;
  {
    DaemonConnection::Lock lock(daemon_.loop());
    if (stream_ != nullptr) pw_stream_disconnect(stream_);
  }
  daemon_.close();
}

void PipeWireCapture::reportLoss(const std::string& why) {
  std::lock_guard<std::mutex> guard(deliveryMutex_);
  if (!started_ || stopped_ || lossReported_) return;
  lossReported_ = true;
  sink_.failed(
      PlatformError(kDomain, EPIPE, "capture of " + what(params_.source) + " ended: " + why));
}

// ---- the loop's thread ---------------------------------------------------------

void PipeWireCapture::onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                                     const char* error) {
  auto* self = static_cast<PipeWireCapture*>(data);
  if (state == PW_STREAM_STATE_STREAMING) self->streaming_ = true;
  if (state == PW_STREAM_STATE_ERROR) {
    self->streamError_ = error != nullptr ? error : "error";
    self->reportLoss("the audio server ended the recording (" + self->streamError_ + ")");
  } else if (state == PW_STREAM_STATE_UNCONNECTED && self->streaming_) {
    self->reportLoss("the audio server ended the recording (the stream was disconnected)");
  }
  pw_thread_loop_signal(self->daemon_.loop(), false);
}

void PipeWireCapture::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* self = static_cast<PipeWireCapture*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  spa_audio_info_raw info{};
  if (spa_format_audio_raw_parse(param, &info) < 0 || info.rate == 0 || info.channels == 0) return;
  self->channels_ = static_cast<int>(info.channels);
  self->rate_ = static_cast<int>(info.rate);
  pw_thread_loop_signal(self->daemon_.loop(), false);
}

// ---- the data thread, once per graph cycle ---------------------------------------

void PipeWireCapture::onProcess(void* data) {
  auto* self = static_cast<PipeWireCapture*>(data);
  pw_time time{};
  const bool timed = pw_stream_get_time_n(self->stream_, &time, sizeof time) == 0;
  const int rate = self->rate_.load();
  const int channels = self->channels_.load();
  const auto frameBytes = static_cast<uint32_t>(sizeof(float)) * static_cast<uint32_t>(channels);

  // Normally one buffer a cycle; more only if a cycle was missed, and then
  // the last one is the cycle's.
  auto buffer = std::make_shared<AudioBuffer>();
  buffer->sampleRate = rate;
  buffer->channels = channels;
  while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream_)) {
    const spa_data& d = b->buffer->datas[0];
    if (d.data != nullptr && d.chunk != nullptr && frameBytes > 0 && d.maxsize > 0) {
      const uint32_t offset = d.chunk->offset % d.maxsize;
      const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
      const size_t count = (size / frameBytes) * static_cast<size_t>(channels);
      const auto* samples =
          reinterpret_cast<const float*>(static_cast<const uint8_t*>(d.data) + offset);
      buffer->samples.insert(buffer->samples.end(), samples, samples + count);
    }
    pw_stream_queue_buffer(self->stream_, b);
  }
  const auto frames = static_cast<int64_t>(buffer->frameCount());
  if (frames <= 0 || rate <= 0) return;

  std::lock_guard<std::mutex> guard(self->deliveryMutex_);
  if (!self->started_ || self->stopped_) return;
  if (!self->timeline_ || self->timelineRate_ != rate) {
    self->timeline_.emplace(rate, kTimingTolerance);
    self->timelineRate_ = rate;
  }
  GraphClockReading reading;
  if (timed) {
    reading.now = time.now;
    reading.rateNum = static_cast<int32_t>(time.rate.num);
    reading.rateDenom = static_cast<int32_t>(time.rate.denom);
    reading.ticks = time.ticks;
    reading.delay = time.delay;
    reading.bufferedFrames = static_cast<int64_t>(time.buffered);
  }
  Sample sample;
  sample.presentationTime = self->timeline_->place(reading, frames, monotonicNanos());
  sample.duration = MediaTime{frames, static_cast<int32_t>(rate)};
  sample.audio = std::move(buffer);
  self->sink_.sample(std::move(sample));
}

}  // namespace

std::unique_ptr<AudioCapture> PipeWireAudioCaptureService::openCapture(
    const AudioCaptureParams& params, AudioCaptureSink sink) {
  return openedOrStopped(std::make_unique<PipeWireCapture>(params, std::move(sink)));
}

bool pipeWireNamesADefaultSink() {
  DaemonConnection daemon;
  if (daemon.open() < 0) return false;
  DaemonConnection::Lock lock(daemon.loop());
  return daemon.roundTrip() && daemon.roundTrip() && daemon.names(kDefaultSinkKey);
}

}  // namespace orvex::audio
