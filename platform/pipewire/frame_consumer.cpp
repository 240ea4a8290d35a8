#include "platform/pipewire/frame_consumer.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/frame_pacer.h"
#include "platform/pipewire/buffer_lender.h"
#include "platform/pipewire/scaled_pictures.h"
#include "platform/platform_error.h"

namespace orvex::pipewire {

namespace {

constexpr int kMaxSide = 16384;  // largest picture side offered
// How long a connected stream may wait for its link before it connects
// again, and how often.
constexpr uint64_t kStartTimeoutNanos = 3'000'000'000ull;
constexpr int kConnectAttempts = 5;
// How long after the first sign of its end a stream waits for the other
// signs (see StreamEnd): the bus, PipeWire and the compositor each report
// a dying compositor within a few milliseconds of each other, on a loaded
// machine within a few tens.
constexpr auto kEndSettle = std::chrono::milliseconds(250);

uint64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

timespec toTimespec(uint64_t nanos) {
  return timespec{static_cast<time_t>(nanos / 1'000'000'000ull),
                  static_cast<long>(nanos % 1'000'000'000ull)};
}

void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// What the output's queue and the PipeWire thread share.
struct DeliveryState {
  std::mutex mutex;
  FramePacer pacer;         // guarded by mutex
  bool stopped = false;     // guarded by mutex: no output call any more
  bool delivering = false;  // guarded by mutex: an output call is under way
  std::condition_variable outputIdle;
  StreamOutput* output = nullptr;
  CaptureStream* stream = nullptr;
  std::function<void()> wake;  // asks the PipeWire thread to look again

  DeliveryState(uint64_t interval, int depth) : pacer(interval, depth) {}
};

}  // namespace

PixelRect clippedRegion(const std::optional<PixelRect>& crop, int width, int height) {
  PixelRect seen = crop.value_or(PixelRect{0, 0, width, height});
  seen.x = std::clamp(seen.x, 0, width);
  seen.y = std::clamp(seen.y, 0, height);
  seen.width = std::min(seen.width, width - seen.x);
  seen.height = std::min(seen.height, height - seen.y);
  return seen;
}

PixelRect windowPart(const PixelRect& area, const std::optional<Rect>& sourceRect) {
  if (!sourceRect) return area;
  PixelRect inner = sourceArea(area.width, area.height, sourceRect);
  inner.x += area.x;
  inner.y += area.y;
  return inner;
}

std::string windowStreamEndCause(const std::string& said, uint32_t windowId,
                                 const std::function<bool()>& windowExists) {
  try {
    if (!windowExists()) return "the captured window " + std::to_string(windowId) + " was closed";
  } catch (const PlatformError& error) {
    return said + " (" + error.description() + ")";
  }
  return said;
}

struct FrameConsumer::Impl {
  Impl(FrameConsumerParams params, const StreamConfiguration& config, PictureScalers& scalers,
       CaptureStream& stream, StreamDelegate& delegate);

  void start(uint32_t node);
  void stop();

  // PipeWire thread.
  static void onStateChanged(void* self, pw_stream_state old, pw_stream_state state,
                             const char* error);
  static void onParamChanged(void* self, uint32_t id, const spa_pod* param);
  static void onProcess(void* self);
  static void onAddBuffer(void* self, pw_buffer* buffer);
  static void onRemoveBuffer(void* self, pw_buffer* buffer);
  static void onCoreError(void* self, uint32_t id, int seq, int res, const char* message);
  static void onGlobalRemoved(void* self, uint32_t id);
  static void onWake(void* self, uint64_t count);
  static void onTimer(void* self, uint64_t expirations);
  static void onStartTimeout(void* self, uint64_t expirations);
  int connectStream();
  void takeNewestBuffer();
  void deliverWhenDue();
  // Fills the sample's picture; sets lent when the buffer itself went to
  // the sample (and must not be given back here).
  bool convert(pw_buffer* buffer, Sample& sample, bool& lent);
  // Hands the sample to the output's queue, stamped with its slot's start,
  // or for a picture with when the compositor showed it (pictureTime).
  void post(Sample sample, uint64_t takenAt, bool picture, std::optional<uint64_t> shownAt = {});
  void armTimer(uint64_t when);
  void releaseHeld();

  // Tells the delegate; from the StreamEnd only, or for a failure that
  // cannot wait.
  void fail(int code, const std::string& description);

  FrameConsumerParams params_;
  StreamConfiguration config_;
  CaptureStream& owner_;
  StreamDelegate& delegate_;
  SerialQueue* queue_ = nullptr;
  std::shared_ptr<DeliveryState> state_;
  std::shared_ptr<BufferLender> lender_ = std::make_shared<BufferLender>();
  uint64_t interval_;

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook streamListener_{};
  spa_hook coreListener_{};
  pw_core_events coreEvents_{};
  pw_registry* registry_ = nullptr;  // tells when the screen cast's node goes
  spa_hook registryListener_{};
  pw_registry_events registryEvents_{};
  spa_source* wakeSource_ = nullptr;
  spa_source* timer_ = nullptr;
  spa_source* startTimer_ = nullptr;
  uint32_t node_ = 0;
  uint8_t formatStorage_[1024];  // the format offered, kept for reconnecting
  int connectAttempts_ = 0;      // PipeWire thread
  pw_stream_events events_{};

  // PipeWire thread only.
  spa_video_info_raw format_{};
  bool formatKnown_ = false;
  pw_buffer* held_ = nullptr;  // the newest picture, waiting for its slot
  bool changeSeen_ = false;    // a new buffer came since the pacer last heard
  bool streaming_ = false;
  std::optional<uint64_t> lastSampleTime_;  // PipeWire thread; pictures and idle samples
  ScaledPictures pictures_;

  std::atomic<bool> failed_{false};
  // Set once our own stop begins: the stream's end that follows is ours,
  // not a failure to report.
  std::atomic<bool> stopping_{false};
  bool running_ = false;  // caller's thread
  // Every sign of the stream's end goes here; it tells the delegate once.
  StreamEnd end_{kEndSettle,
                 [this](int code, const std::string& description) { fail(code, description); }};
};

FrameConsumer::Impl::Impl(FrameConsumerParams params, const StreamConfiguration& config,
                          PictureScalers& scalers, CaptureStream& stream, StreamDelegate& delegate)
    : params_(std::move(params)),
      config_(config),
      owner_(stream),
      delegate_(delegate),
      pictures_(scalers, config.pixelFormat, config.colorMatrix, config.scalesToFit) {
  // Pictures converted for a movie need the scaler from the first frame: a
  // scaler that cannot be loaded fails here, before anything is recorded.
  if (config.pixelFormat == PixelFormat::nv12VideoRange) pictures_.prepare();
  const MediaTime interval = config.minimumFrameInterval;
  interval_ = interval.isValid() && interval.value > 0
                  ? static_cast<uint64_t>(interval.seconds() * 1e9)
                  : 1'000'000'000ull / 60;
  state_ = std::make_shared<DeliveryState>(interval_, std::max(1, config.queueDepth));
  state_->stream = &stream;
}

void FrameConsumer::Impl::start(uint32_t node) {
  if (running_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->pacer.start(monotonicNanos());
  }
  initPipeWireOnce();
  loop_ = pw_thread_loop_new("orvex-pipewire", nullptr);
  if (loop_ == nullptr)
    throw PlatformError(params_.domain, kStreamFailed, "PipeWire: no thread loop");
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
  if (context_ == nullptr)
    throw PlatformError(params_.domain, kStreamFailed, "PipeWire: no context");
  if (pw_thread_loop_start(loop_) < 0) {
    throw PlatformError(params_.domain, kStreamFailed, "PipeWire: the thread loop does not start");
  }

  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) {
    const std::string why = std::strerror(errno);
    pw_thread_loop_unlock(loop_);
    throw PlatformError(params_.domain, kStreamFailed, "PipeWire: cannot connect: " + why);
  }
  // The daemon going away shows first as an error of the connection.
  coreEvents_.version = PW_VERSION_CORE_EVENTS;
  coreEvents_.error = &onCoreError;
  // PipeWire's interface macros cast the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  pw_core_add_listener(core_, &coreListener_, &coreEvents_, this);
  // The node going away is the end of the stream, whether or not the
  // compositor could say so.
  node_ = node;
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  registryEvents_.version = PW_VERSION_REGISTRY_EVENTS;
  registryEvents_.global_remove = &onGlobalRemoved;
  if (registry_ != nullptr) {
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents_, this);
  }
#pragma GCC diagnostic pop
  stream_ = pw_stream_new(core_, "orvex capture",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  events_.version = PW_VERSION_STREAM_EVENTS;
  events_.state_changed = &onStateChanged;
  events_.param_changed = &onParamChanged;
  events_.process = &onProcess;
  events_.add_buffer = &onAddBuffer;
  events_.remove_buffer = &onRemoveBuffer;
  pw_stream_add_listener(stream_, &streamListener_, &events_, this);
  {
    std::lock_guard lock(lender_->mutex);
    lender_->loop = pw_thread_loop_get_loop(loop_);
    lender_->stream = stream_;
  }
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  wakeSource_ = pw_loop_add_event(loop, &onWake, this);
  timer_ = pw_loop_add_timer(loop, &onTimer, this);
  state_->wake = [loop, source = wakeSource_] { pw_loop_signal_event(loop, source); };

  startTimer_ = pw_loop_add_timer(loop, &onStartTimeout, this);
  const int result = connectStream();
  pw_thread_loop_unlock(loop_);
  if (result < 0) {
    throw PlatformError(params_.domain, kStreamFailed,
                        std::string("PipeWire: cannot connect to the screen cast's stream: ") +
                            std::strerror(-result));
  }
  running_ = true;
}

// Connects the stream to the compositor's node; with the loop's lock held or
// on its thread. The session manager (WirePlumber) links the two. Without
// a link (no session manager, or one that missed the node) the stream
// would wait for ever: it connects again after kStartTimeoutNanos, and
// fails after kConnectAttempts.
int FrameConsumer::Impl::connectStream() {
  // One format: BGRx or BGRA in any size, at most the configured rate. No
  // modifier is offered, so the buffers come in shared memory.
  spa_pod_builder b{};
  spa_pod_builder_init(&b, formatStorage_, sizeof formatStorage_);
  spa_pod_frame object{}, choice{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
  spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
  spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
  spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRA);
  spa_pod_builder_pop(&b, &choice);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_rectangle(&b, 1920, 1080);
  spa_pod_builder_rectangle(&b, 1, 1);
  spa_pod_builder_rectangle(&b, kMaxSide, kMaxSide);
  spa_pod_builder_pop(&b, &choice);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
  spa_pod_builder_fraction(&b, 0, 1);
  const auto fps = static_cast<uint32_t>(std::max<uint64_t>(1, 1'000'000'000ull / interval_));
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_fraction(&b, fps, 1);
  spa_pod_builder_fraction(&b, 1, 1);
  spa_pod_builder_fraction(&b, fps, 1);
  spa_pod_builder_pop(&b, &choice);
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object))};

  const int result = pw_stream_connect(
      stream_, PW_DIRECTION_INPUT, node_,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  timespec timeout = toTimespec(kStartTimeoutNanos);
  pw_loop_update_timer(pw_thread_loop_get_loop(loop_), startTimer_, &timeout, nullptr, false);
  return result;
}

void FrameConsumer::Impl::onStartTimeout(void* data, uint64_t /*expirations*/) {
  auto* self = static_cast<Impl*>(data);
  if (self->streaming_ || self->end_.signalled()) return;
  if (++self->connectAttempts_ >= kConnectAttempts) {
    self->end_.sign(EndRank::stream, kStreamFailed,
                    "PipeWire: the screen cast's stream did not start");
    return;
  }
  pw_stream_disconnect(self->stream_);
  if (self->connectStream() < 0) {
    self->end_.sign(EndRank::stream, kStreamFailed,
                    "PipeWire: cannot connect to the screen cast's stream again");
  }
}

void FrameConsumer::Impl::stop() {
  stopping_ = true;
  // Our own stop: an end under way is not told, one being told finishes.
  end_.cancel();
  if (loop_ != nullptr) {
    const bool onLoopThread = pw_thread_loop_in_thread(loop_);
    if (!onLoopThread) pw_thread_loop_lock(loop_);
    releaseHeld();
    // A picture still lent lives in the stream's memory: then the stream
    // stays connected (and quiet: nothing is delivered any more) for the
    // rest of the process.
    const bool keep = lender_->anyLent() || onLoopThread;
    if (keep) {
      // The loop may still run a give-back for it: it lives on too.
      static auto* kept = new std::vector<std::shared_ptr<BufferLender>>();
      kept->push_back(lender_);
    } else {
      {
        std::lock_guard lock(lender_->mutex);
        lender_->loop = nullptr;
      }
      lender_->stream = nullptr;
      if (registry_ != nullptr) {
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
      }
      pw_stream_disconnect(stream_);
    }
    if (!onLoopThread) pw_thread_loop_unlock(loop_);
    if (!keep) {
      pw_thread_loop_stop(loop_);
      pw_stream_destroy(stream_);
      if (core_ != nullptr) pw_core_disconnect(core_);
      if (context_ != nullptr) pw_context_destroy(context_);
      pw_thread_loop_destroy(loop_);
      loop_ = nullptr;
      stream_ = nullptr;
      core_ = nullptr;
      context_ = nullptr;
    }
  }
  running_ = false;
  // Samples still on the output's queue reach no output any more; a call
  // already in the output finishes first.
  std::unique_lock lock(state_->mutex);
  state_->stopped = true;
  state_->outputIdle.wait(lock, [this] { return !state_->delivering; });
}

// ---- PipeWire thread --------------------------------------------------------

void FrameConsumer::Impl::onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                                         const char* error) {
  auto* self = static_cast<Impl*>(data);
  if (state == PW_STREAM_STATE_STREAMING) self->streaming_ = true;
  if (state == PW_STREAM_STATE_ERROR) {
    self->end_.sign(
        EndRank::stream, kStreamFailed,
        self->params_.endCause(std::string("PipeWire: ") + (error != nullptr ? error : "error")));
  } else if (state == PW_STREAM_STATE_UNCONNECTED && self->streaming_) {
    self->end_.sign(EndRank::stream, kStreamGone,
                    self->params_.endCause("PipeWire: the screen cast's stream went away"));
  }
}

void FrameConsumer::Impl::onGlobalRemoved(void* data, uint32_t id) {
  auto* self = static_cast<Impl*>(data);
  if (id != self->node_) return;
  self->end_.sign(EndRank::stream, kStreamGone, self->params_.endCause(self->params_.nodeRemoved));
}

void FrameConsumer::Impl::onCoreError(void* data, uint32_t id, int /*seq*/, int res,
                                      const char* message) {
  if (id != PW_ID_CORE) return;
  auto* self = static_cast<Impl*>(data);
  if (res == -EPIPE) {
    // The daemon closed our connection: it is gone (or restarting, which
    // takes every stream with it all the same).
    self->end_.sign(EndRank::pipeWire, kDesktopGone, kPipeWireWentAway);
    return;
  }
  const std::string text = message != nullptr ? message : "";
  self->end_.sign(EndRank::stream, kStreamFailed,
                  "PipeWire: " + text + " (" + std::strerror(-res) + ")");
}

void FrameConsumer::Impl::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* self = static_cast<Impl*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  self->format_ = info;
  self->formatKnown_ = true;

  // Shared memory only, with the header (presentation time) and the crop
  // region (where the content is in the picture).
  uint8_t storage[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, storage, sizeof storage);
  spa_pod_frame object{}, choice{};
  const spa_pod* params[3];
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_buffers, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  // Room for the pictures lent to the output (the queue depth) and the
  // newest one waiting for its slot, with some left for the compositor to draw.
  spa_pod_builder_int(&b, 6);
  spa_pod_builder_int(&b, 4);
  spa_pod_builder_int(&b, 8);
  spa_pod_builder_pop(&b, &choice);
  spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Flags, 0);
  spa_pod_builder_int(&b, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
  spa_pod_builder_pop(&b, &choice);
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));

  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
  spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
  spa_pod_builder_id(&b, SPA_META_Header);
  spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
  spa_pod_builder_int(&b, sizeof(spa_meta_header));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));

  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
  spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
  spa_pod_builder_id(&b, SPA_META_VideoCrop);
  spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
  spa_pod_builder_int(&b, sizeof(spa_meta_region));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));

  pw_stream_update_params(self->stream_, params, 3);
}

void FrameConsumer::Impl::onAddBuffer(void* data, pw_buffer* buffer) {
  static_cast<Impl*>(data)->lender_->live.insert(buffer);
}

void FrameConsumer::Impl::onRemoveBuffer(void* data, pw_buffer* buffer) {
  auto* self = static_cast<Impl*>(data);
  if (self->held_ == buffer) self->held_ = nullptr;
  self->lender_->removing(buffer);
}

void FrameConsumer::Impl::onProcess(void* data) {
  auto* self = static_cast<Impl*>(data);
  self->takeNewestBuffer();
  self->deliverWhenDue();
}

void FrameConsumer::Impl::onWake(void* data, uint64_t /*count*/) {
  static_cast<Impl*>(data)->deliverWhenDue();
}

void FrameConsumer::Impl::onTimer(void* data, uint64_t /*expirations*/) {
  static_cast<Impl*>(data)->deliverWhenDue();
}

// Keeps only the newest picture: an older one that waits for its slot is
// outdated by the time it could go.
void FrameConsumer::Impl::takeNewestBuffer() {
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
    spa_buffer* b = buffer->buffer;
    const spa_meta_header* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
    const bool corrupted = header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
    const bool hasPicture = b->n_datas > 0 && b->datas[0].data != nullptr &&
                            b->datas[0].chunk != nullptr && b->datas[0].chunk->size > 0 &&
                            !(b->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    if (corrupted || !hasPicture) {
      pw_stream_queue_buffer(stream_, buffer);
      continue;
    }
    releaseHeld();
    held_ = buffer;
    changeSeen_ = true;
  }
}

void FrameConsumer::Impl::releaseHeld() {
  if (held_ != nullptr && stream_ != nullptr) pw_stream_queue_buffer(stream_, held_);
  held_ = nullptr;
}

void FrameConsumer::Impl::deliverWhenDue() {
  if (failed_ || state_->output == nullptr) return;
  const uint64_t now = monotonicNanos();
  FramePacer::Step step;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    if (changeSeen_) state_->pacer.noticed(now);
    changeSeen_ = false;
    step = state_->pacer.step(now, held_ != nullptr);
  }
  switch (step.action) {
    case FramePacer::Action::wait:
      if (step.wakeAt) armTimer(*step.wakeAt);
      return;
    case FramePacer::Action::grab: {
      if (held_ == nullptr) return;  // nothing new came: the next buffer wakes us
      std::optional<uint64_t> shownAt;
      if (const auto* header = static_cast<const spa_meta_header*>(
              spa_buffer_find_meta_data(held_->buffer, SPA_META_Header, sizeof(spa_meta_header)));
          header != nullptr && header->pts > 0) {
        shownAt = static_cast<uint64_t>(header->pts);
      }
      Sample sample;
      bool lent = false;
      const bool converted = convert(held_, sample, lent);
      if (lent) {
        held_ = nullptr;  // the sample's now
      } else {
        releaseHeld();
      }
      if (converted) post(std::move(sample), now, true, shownAt);
      return;
    }
    case FramePacer::Action::sendIdle: {
      // Calm for a whole slot: said once, then nothing until a change.
      Sample sample;
      sample.status = FrameStatus::idle;
      post(std::move(sample), now, false);
      return;
    }
  }
}

void FrameConsumer::Impl::armTimer(uint64_t when) {
  timespec value = toTimespec(std::max<uint64_t>(when, 1));
  pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &value, nullptr, true);
}

bool FrameConsumer::Impl::convert(pw_buffer* buffer, Sample& sample, bool& lent) {
  if (!formatKnown_) return false;
  spa_buffer* b = buffer->buffer;
  const spa_data& d = b->datas[0];
  const int width = static_cast<int>(format_.size.width);
  const int height = static_cast<int>(format_.size.height);
  const int stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(d.chunk->offset) + static_cast<uint64_t>(stride) * height > d.maxsize) {
    return false;
  }
  const uint8_t* pixels = static_cast<const uint8_t*>(d.data) + d.chunk->offset;

  std::optional<PixelRect> region;
  if (const auto* crop = static_cast<const spa_meta_region*>(
          spa_buffer_find_meta_data(b, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
    if (crop->region.size.width > 0 && crop->region.size.height > 0) {
      region = PixelRect{crop->region.position.x, crop->region.position.y,
                         static_cast<int>(crop->region.size.width),
                         static_cast<int>(crop->region.size.height)};
    }
  }
  PixelRect area = params_.pictureArea(region, width, height);
  // Never outside the buffer, whatever the owner made of it.
  area = clippedRegion(area, width, height);
  if (area.isEmpty()) return false;
  const int outWidth = static_cast<int>(config_.width > 0 ? config_.width : area.width);
  const int outHeight = static_cast<int>(config_.height > 0 ? config_.height : area.height);
  const bool nv12 = config_.pixelFormat == PixelFormat::nv12VideoRange;

  // The time is the slot's, set when the sample is posted.
  sample.valid = true;
  sample.status = FrameStatus::complete;

  const uint8_t* source = pixels + static_cast<size_t>(area.y) * stride + area.x * 4;
  if (!nv12 && area.width == outWidth && area.height == outHeight) {
    // The content at its own size: the buffer's memory is the picture.
    auto picture = std::make_shared<PixelBuffer>();
    picture->format = PixelFormat::bgra;
    picture->width = outWidth;
    picture->height = outHeight;
    picture->planeCount = 1;
    picture->planes[0] = {const_cast<uint8_t*>(source), static_cast<size_t>(stride), outWidth,
                          outHeight};
    lender_->lend(buffer);
    picture->storage = std::shared_ptr<void>(
        buffer, [lender = lender_](void* p) { lender->giveBack(static_cast<pw_buffer*>(p)); });
    sample.image = std::move(picture);
    lent = true;
    return true;
  }

  PixelBufferRef picture;
  try {
    picture = pictures_.scale(source, stride, area.width, area.height,
                              format_.format == SPA_VIDEO_FORMAT_BGRA, outWidth, outHeight);
  } catch (const PlatformError& error) {
    fail(kUnsupported, error.description());
    return false;
  }
  if (!picture) return false;
  sample.image = std::move(picture);
  return true;
}

void FrameConsumer::Impl::post(Sample sample, uint64_t takenAt, bool picture,
                               std::optional<uint64_t> shownAt) {
  {
    std::lock_guard lock(state_->mutex);
    // Samples stay at least an interval apart on their own timeline, as on
    // X11, so an output limiting its rate by sample time keeps every one the
    // grid let through; within that, a picture is placed when the compositor
    // showed it, which keeps it in step with the sound.
    // An idle sample uses up its slot at an output that limits its rate
    // too, so the picture after one keeps its distance from it as well.
    const uint64_t slot = state_->pacer.posted(takenAt, picture);
    const uint64_t time = picture ? pictureTime(shownAt, slot, takenAt, lastSampleTime_,
                                                state_->pacer.intervalNanos())
                                  : slot;
    lastSampleTime_ = time;
    sample.presentationTime = MediaTime::fromNanos(static_cast<int64_t>(time));
  }
  queue_->async([state = state_, sample = std::move(sample)]() mutable {
    bool call = false;
    {
      std::lock_guard lock(state->mutex);
      call = !state->stopped;
      state->delivering = call;
    }
    if (call) state->output->didOutputSample(*state->stream, sample, StreamOutputType::screen);
    sample.image.reset();  // let go of the picture before saying so
    bool stopped = false;
    {
      std::lock_guard lock(state->mutex);
      state->delivering = false;
      state->pacer.finished();
      stopped = state->stopped;
    }
    state->outputIdle.notify_all();
    if (!stopped && state->wake) state->wake();
  });
}

void FrameConsumer::Impl::fail(int code, const std::string& description) {
  if (stopping_ || failed_.exchange(true)) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  delegate_.didStopWithError(owner_, PlatformError(params_.domain, code, description));
}

FrameConsumer::FrameConsumer(FrameConsumerParams params, const StreamConfiguration& config,
                             PictureScalers& scalers, CaptureStream& stream,
                             StreamDelegate& delegate)
    : impl_(std::make_unique<Impl>(std::move(params), config, scalers, stream, delegate)) {}

FrameConsumer::~FrameConsumer() { stop(); }

void FrameConsumer::setOutput(StreamOutput& output, SerialQueue& queue) {
  if (impl_->running_)
    throw PlatformError(impl_->params_.domain, kUnsupported,
                        "outputs are added before capture starts");
  impl_->state_->output = &output;
  impl_->queue_ = &queue;
}

void FrameConsumer::start(uint32_t node) { impl_->start(node); }

void FrameConsumer::stop() { impl_->stop(); }

void FrameConsumer::signEnd(EndRank rank, int code, const std::string& description) {
  impl_->end_.sign(rank, code, description);
}

}  // namespace orvex::pipewire
