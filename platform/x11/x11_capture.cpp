#include "platform/x11/x11_capture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture_geometry.h"
#include "platform/frame_pacer.h"
#include "platform/platform_error.h"
#include "platform/x11/x11_display_composer.h"

namespace orvex::x11 {

namespace {

constexpr const char* kDomain = "X11Capture";
enum ErrorCode {
  kNoDisplay = 1,
  kMissingExtension = 2,
  kNoSuchWindow = 3,
  kNoSuchDisplay = 4,
  kUnsupported = 5,
  kServerError = 6,
  kWindowDestroyed = 7,
  kConnectionLost = 8,
};

// Without a configured interval the stream delivers at most 60 frames a
// second.
constexpr uint64_t kDefaultIntervalNanos = 1'000'000'000ULL / 60;

uint64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

timespec toTimespec(uint64_t nanos) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(nanos / 1'000'000'000ULL);
  ts.tv_nsec = static_cast<long>(nanos % 1'000'000'000ULL);
  return ts;
}

uint64_t intervalNanos(const MediaTime& interval) {
  if (!interval.isValid() || interval.value <= 0) return kDefaultIntervalNanos;
  // Rounded up: the stream must never be faster than the interval.
  const long double nanos =
      std::ceil(static_cast<long double>(interval.value) * 1e9L / interval.timescale);
  return static_cast<uint64_t>(std::min(nanos, 1e18L));
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct XcbConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbConnectionCloser>;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// One X protocol error as text ("BadWindow (error 3, request 20.0)").
std::string xErrorText(const xcb_generic_error_t& error) {
  static constexpr const char* kNames[] = {
      "Success",   "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  const std::string name =
      error.error_code < std::size(kNames) ? kNames[error.error_code] : "X error";
  return name + " (error " + std::to_string(error.error_code) + ", request " +
         std::to_string(error.major_code) + "." + std::to_string(error.minor_code) + ")";
}

// A System V shared memory segment mapped into this process. The X side of
// the attachment belongs to the stream; this object only owns the mapping,
// so a picture handed out stays readable after its stream has gone.
class ShmSegment {
 public:
  static std::shared_ptr<ShmSegment> create(size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return nullptr;
    }
    return std::shared_ptr<ShmSegment>(new ShmSegment(id, static_cast<uint8_t*>(address)));
  }
  ~ShmSegment() {
    markRemoved();
    shmdt(data_);
  }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  int id() const { return id_; }
  uint8_t* data() const { return data_; }
  // Once the server has attached it (or failed to), the segment goes away
  // with the last mapping, also when the process dies.
  void markRemoved() {
    if (!removed_) shmctl(id_, IPC_RMID, nullptr);
    removed_ = true;
  }

 private:
  ShmSegment(int id, uint8_t* data) : id_(id), data_(data) {}
  int id_;
  uint8_t* data_;
  bool removed_ = false;
};

// A pixel buffer of the pool. The slot and every sample carrying the picture
// share one reference count: a slot whose count is 1 is held by nobody else
// and may be written again.
struct FrameSlot {
  std::shared_ptr<PixelBuffer> buffer;
  xcb_shm_seg_t shmSeg = 0;               // attached segment, 0 for ordinary memory
  std::optional<PixelRect> blackenedFor;  // the bars are black around this placement

  bool isFree() const { return buffer && buffer.use_count() == 1; }
  bool fits(int width, int height, PixelFormat format, bool shared) const {
    return buffer->width == width && buffer->height == height && buffer->format == format &&
           (shmSeg != 0) == shared;
  }
};

size_t alignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Picture memory outside shared memory, aligned for SIMD code.
std::shared_ptr<void> allocatePixels(size_t size) {
  void* memory = std::aligned_alloc(64, alignUp(std::max<size_t>(size, 64), 64));
  if (memory == nullptr) return nullptr;
  return std::shared_ptr<void>(memory, std::free);
}

void fillBlack(PixelBuffer& image) {
  if (image.format == PixelFormat::bgra) {
    const uint32_t opaqueBlack = 0xFF000000u;  // B, G, R = 0, A = 255 in memory order
    for (int y = 0; y < image.height; ++y) {
      auto* row =
          reinterpret_cast<uint32_t*>(image.planes[0].data + y * image.planes[0].bytesPerRow);
      std::fill(row, row + image.width, opaqueBlack);
    }
  } else {
    // Video range black: Y 16, Cb and Cr 128.
    std::memset(image.planes[0].data, 16, image.planes[0].bytesPerRow * image.planes[0].height);
    std::memset(image.planes[1].data, 128, image.planes[1].bytesPerRow * image.planes[1].height);
  }
}

// What the capture thread and the output's queue share. The stream and every
// queued delivery hold it, so a delivery that runs after the stream has
// stopped (or gone) finds it stopped and does nothing.
struct DeliveryState {
  DeliveryState(uint64_t intervalNanos, int queueDepth)
      : pacer(intervalNanos, queueDepth), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Any thread: makes the capture thread look at the pacer and its flags.
  void wake() const {
    const uint64_t one = 1;
    if (wakeFd.get() >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(wakeFd.get(), &one, sizeof one);
    }
  }

  StreamOutput* output = nullptr;  // set before capture starts
  CaptureStream* stream = nullptr;
  std::mutex mutex;  // guards the fields below
  std::condition_variable outputIdle;
  FramePacer pacer;
  bool stopped = false;
  bool delivering = false;  // the output is being called
  std::thread::id deliveringThread;
  const FileDescriptor wakeFd;  // eventfd
};

// ---- the stream ---------------------------------------------------------------

class X11CaptureStream final : public CaptureStream {
 public:
  X11CaptureStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                   StreamDelegate& delegate, PictureScalers& scalers,
                   std::unique_ptr<PictureScaler> scaler)
      : scalers_(scalers),
        scaler_(std::move(scaler)),
        filter_(filter),
        config_(configuration),
        delegate_(delegate),
        interval_(intervalNanos(configuration.minimumFrameInterval)),
        state_(std::make_shared<DeliveryState>(interval_, configuration.queueDepth)) {
    state_->stream = this;
  }

  ~X11CaptureStream() override {
    try {
      stopCapture();
    } catch (...) {
    }
  }

  void addStreamOutput(StreamOutput& output, StreamOutputType type, SerialQueue& queue) override {
    if (type != StreamOutputType::screen) {
      throw PlatformError(kDomain, kUnsupported, "audio capture is not supported by this stream");
    }
    if (running_) {
      throw PlatformError(kDomain, kUnsupported, "outputs are added before capture starts");
    }
    state_->output = &output;
    queue_ = &queue;
  }

  void startCapture() override;
  void stopCapture() override;

 private:
  // What the capture thread reads from: the window's frame (through its
  // named pixmap) or the root window.
  struct Target {
    xcb_window_t client = XCB_NONE;  // window filter: the window asked for
    xcb_window_t frame = XCB_NONE;   // its top-level ancestor (the WM frame), or itself
    xcb_pixmap_t pixmap = XCB_NONE;  // named Composite pixmap of the frame
    xcb_damage_damage_t damage = XCB_NONE;
    PixelRect area;  // in the drawable: the frame with border, or the monitor
    uint8_t depth = 24;
    bool viewable = false;
  };

  void connect();
  void attachWindow(xcb_window_t frame);
  void detachFrame();
  void nameFramePixmap();
  void attachDisplay();
  void checkPixelLayout(uint8_t depth, xcb_visualid_t visual);
  xcb_window_t topLevelAncestor(xcb_window_t window);
  void requireNoError(xcb_void_cookie_t cookie, const std::string& what);

  // Capture thread.
  void run();
  bool drainEvents();
  void handleEvent(const xcb_generic_event_t& event);
  bool excludedWindowArrived(const PixelRect& area);
  bool grab(Sample& sample);
  bool readPixels(FrameSlot& slot, xcb_drawable_t drawable, const PixelRect& area);
  bool convert(const FrameSlot& source, const PixelRect& sourceSize, FrameSlot& target,
               const PixelRect& placement);
  FrameSlot* acquireSlot(int width, int height, PixelFormat format, bool shared);
  bool makeSlot(FrameSlot& slot, int width, int height, PixelFormat format, bool shared);
  void releaseSlot(FrameSlot& slot);
  void post(Sample sample, uint64_t takenAt, bool picture);
  void fail(int code, const std::string& description);
  void armTimer(std::optional<uint64_t> when);
  FramePacer::Step nextStep(uint64_t now, bool changed);
  void markChanged() { dirty_ = changeSeen_ = true; }

  // Output's queue.
  static void deliver(const std::shared_ptr<DeliveryState>& state, Sample sample);

  PictureScalers& scalers_;
  std::unique_ptr<PictureScaler> scaler_;  // capture thread, once needed
  const ContentFilter filter_;
  const StreamConfiguration config_;
  StreamDelegate& delegate_;
  const uint64_t interval_;
  SerialQueue* queue_ = nullptr;  // set before start, then read-only
  const std::shared_ptr<DeliveryState> state_;

  std::atomic<bool> stopRequested_{false};  // the capture thread ends
  bool running_ = false;                    // start/stop caller's thread
  std::thread thread_;
  FileDescriptor timerFd_;  // the capture thread's next deadline

  // Capture thread only (and startCapture before the thread exists).
  XcbConnection conn_;
  // A display filter that leaves applications out: composes the picture
  // while one of their windows is on the area. Declared after the
  // connection, so it is gone before the connection closes.
  std::unique_ptr<X11DisplayComposer> composer_;
  xcb_window_t root_ = XCB_NONE;
  uint8_t rootDepth_ = 24;
  xcb_visualid_t rootVisual_ = 0;
  uint8_t damageEventBase_ = 0;
  bool useShm_ = false;
  Target target_;
  bool dirty_ = true;        // something changed since the last frame (or none was taken yet)
  bool changeSeen_ = false;  // an event told of a change since the pacer last heard
  uint64_t notBefore_ = 0;   // after a failed grab, wait a frame before retrying
  std::vector<FrameSlot> pool_;
  FrameSlot staging_;  // the source picture before scaling; never handed out
};

void X11CaptureStream::requireNoError(xcb_void_cookie_t cookie, const std::string& what) {
  Reply<xcb_generic_error_t> error(xcb_request_check(conn_.get(), cookie));
  if (error) throw PlatformError(kDomain, kServerError, what + ": " + xErrorText(*error));
}

void X11CaptureStream::connect() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    throw PlatformError(kDomain, kNoDisplay,
                        "no X display: the DISPLAY environment variable is not set");
  }
  int screenNumber = 0;
  conn_.reset(xcb_connect(name, &screenNumber));
  if (xcb_connection_has_error(conn_.get()) != 0) {
    throw PlatformError(kDomain, kNoDisplay, std::string("cannot open X display \"") + name + "\"");
  }
  const xcb_setup_t* setup = xcb_get_setup(conn_.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    throw PlatformError(kDomain, kNoDisplay,
                        std::string("X display \"") + name + "\" has no such screen");
  }
  root_ = screens.data->root;
  rootDepth_ = screens.data->root_depth;
  rootVisual_ = screens.data->root_visual;

  // Composite (0.2 for named pixmaps) and Damage are required; MIT-SHM only
  // speeds things up and is missing on remote displays.
  const xcb_query_extension_reply_t* composite =
      xcb_get_extension_data(conn_.get(), &xcb_composite_id);
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn_.get(), &xcb_damage_id);
  if (composite == nullptr || !composite->present) {
    throw PlatformError(kDomain, kMissingExtension, "the X server lacks the Composite extension");
  }
  if (damage == nullptr || !damage->present) {
    throw PlatformError(kDomain, kMissingExtension, "the X server lacks the DAMAGE extension");
  }
  damageEventBase_ = damage->first_event;
  Reply<xcb_composite_query_version_reply_t> compositeVersion(xcb_composite_query_version_reply(
      conn_.get(), xcb_composite_query_version(conn_.get(), 0, 4), nullptr));
  if (!compositeVersion ||
      (compositeVersion->major_version == 0 && compositeVersion->minor_version < 2)) {
    throw PlatformError(kDomain, kMissingExtension,
                        "the X server's Composite extension is older than 0.2");
  }
  Reply<xcb_damage_query_version_reply_t> damageVersion(xcb_damage_query_version_reply(
      conn_.get(), xcb_damage_query_version(conn_.get(), 1, 1), nullptr));
  if (!damageVersion) {
    throw PlatformError(kDomain, kMissingExtension,
                        "the X server's DAMAGE extension did not answer");
  }
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn_.get(), &xcb_shm_id);
  useShm_ = shm != nullptr && shm->present;
}

// Grabs read the drawable as 32-bit little-endian B, G, R, X pixels; other
// layouts (16-bit screens, big-endian servers) are refused up front.
void X11CaptureStream::checkPixelLayout(uint8_t depth, xcb_visualid_t visual) {
  const xcb_setup_t* setup = xcb_get_setup(conn_.get());
  bool bpp32 = false;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
       xcb_format_next(&formats)) {
    if (formats.data->depth == depth) bpp32 = formats.data->bits_per_pixel == 32;
  }
  bool masksMatch = false;
  for (auto screens = xcb_setup_roots_iterator(setup); screens.rem > 0; xcb_screen_next(&screens)) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem > 0;
         xcb_depth_next(&depths)) {
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
           xcb_visualtype_next(&visuals)) {
        if (visuals.data->visual_id == visual) {
          masksMatch = visuals.data->red_mask == 0xFF0000 && visuals.data->green_mask == 0xFF00 &&
                       visuals.data->blue_mask == 0xFF;
        }
      }
    }
  }
  if (!bpp32 || !masksMatch || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
      (depth != 24 && depth != 32)) {
    throw PlatformError(kDomain, kUnsupported,
                        "unsupported pixel layout (depth " + std::to_string(depth) +
                            "): only 24- and 32-bit true colour is captured");
  }
}

xcb_window_t X11CaptureStream::topLevelAncestor(xcb_window_t window) {
  xcb_window_t current = window;
  for (;;) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn_.get(), xcb_query_tree(conn_.get(), current), nullptr));
    if (!tree) return XCB_NONE;
    if (tree->parent == tree->root || tree->parent == XCB_NONE) return current;
    current = tree->parent;
  }
}

void X11CaptureStream::attachWindow(xcb_window_t frame) {
  xcb_connection_t* c = conn_.get();
  target_.frame = frame;
  const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, frame, XCB_CW_EVENT_MASK, &structure);
  // Automatic redirection gives the frame storage of its own, kept up to date
  // by the server even where other windows cover it; it ends with our
  // connection.
  xcb_composite_redirect_window(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  target_.damage = xcb_generate_id(c);
  xcb_damage_create(c, target_.damage, frame, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);

  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr));
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, frame), nullptr));
  if (!geometry || !attributes) {
    target_.viewable = false;
    return;
  }
  checkPixelLayout(geometry->depth, attributes->visual);
  target_.depth = geometry->depth;
  // The named pixmap holds the window with its border.
  target_.area = {0, 0, geometry->width + 2 * geometry->border_width,
                  geometry->height + 2 * geometry->border_width};
  target_.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  nameFramePixmap();
  dirty_ = true;
}

void X11CaptureStream::detachFrame() {
  xcb_connection_t* c = conn_.get();
  if (target_.pixmap != XCB_NONE) xcb_free_pixmap(c, target_.pixmap);
  if (target_.damage != XCB_NONE) xcb_damage_destroy(c, target_.damage);
  if (target_.frame != XCB_NONE && target_.frame != target_.client) {
    const uint32_t none = 0;
    xcb_change_window_attributes(c, target_.frame, XCB_CW_EVENT_MASK, &none);
    xcb_composite_unredirect_window(c, target_.frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  target_.pixmap = XCB_NONE;
  target_.damage = XCB_NONE;
  target_.frame = XCB_NONE;
  target_.viewable = false;
}

void X11CaptureStream::nameFramePixmap() {
  xcb_connection_t* c = conn_.get();
  if (target_.pixmap != XCB_NONE) xcb_free_pixmap(c, target_.pixmap);
  target_.pixmap = XCB_NONE;
  if (!target_.viewable) return;
  // The pixmap stands for the frame's storage until the frame is resized or
  // unmapped; it is named again then. An unmapped window has none.
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  Reply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, target_.frame, pixmap)));
  if (error) {
    target_.viewable = false;
    return;
  }
  target_.pixmap = pixmap;
}

void X11CaptureStream::attachDisplay() {
  xcb_connection_t* c = conn_.get();
  Reply<xcb_randr_get_monitors_reply_t> monitors(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root_, 1), nullptr));
  std::optional<PixelRect> area;
  if (monitors) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      if (it.data->name == filter_.displayID) {
        area = PixelRect{it.data->x, it.data->y, it.data->width, it.data->height};
      }
    }
  }
  if (!area) {
    throw PlatformError(kDomain, kNoSuchDisplay,
                        "display " + std::to_string(filter_.displayID) + " does not exist");
  }
  checkPixelLayout(rootDepth_, rootVisual_);
  target_.frame = root_;
  target_.depth = rootDepth_;
  target_.area = *area;
  target_.viewable = true;
  target_.damage = xcb_generate_id(c);
  requireNoError(
      xcb_damage_create_checked(c, target_.damage, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY),
      "cannot watch the screen for changes");
  if (!filter_.excludedProcessIDs.empty()) {
    composer_ = std::make_unique<X11DisplayComposer>(
        c, root_, WindowExclusion{filter_.excludedProcessIDs, filter_.exceptingWindowIDs});
    if (std::optional<std::string> missing = composer_->start()) {
      throw PlatformError(kDomain, kMissingExtension, *missing);
    }
  }
}

void X11CaptureStream::startCapture() {
  if (running_) return;
  connect();
  xcb_connection_t* c = conn_.get();
  if (filter_.kind == ContentFilter::Kind::window) {
    target_.client = filter_.windowID;
    Reply<xcb_generic_error_t> error;
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    error.reset(xcb_request_check(
        c, xcb_change_window_attributes_checked(c, target_.client, XCB_CW_EVENT_MASK, &structure)));
    const xcb_window_t frame = error ? XCB_NONE : topLevelAncestor(target_.client);
    if (frame == XCB_NONE) {
      throw PlatformError(kDomain, kNoSuchWindow,
                          "the window " + std::to_string(filter_.windowID) + " does not exist");
    }
    attachWindow(frame);
  } else {
    attachDisplay();
  }
  xcb_flush(c);
  if (xcb_connection_has_error(c) != 0) {
    throw PlatformError(kDomain, kConnectionLost, "the connection to the X display was lost");
  }

  timerFd_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (state_->wakeFd.get() < 0 || timerFd_.get() < 0) {
    throw PlatformError(
        kDomain, kServerError,
        std::string("cannot create the capture thread's timers: ") + std::strerror(errno));
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->pacer.start(monotonicNanos());  // the grid's origin
  }
  stopRequested_ = false;
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void X11CaptureStream::stopCapture() {
  if (!running_) return;
  running_ = false;
  stopRequested_ = true;
  state_->wake();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // stopped from the delegate: the thread ends on its own
    } else {
      thread_.join();
    }
  }
  // Samples still on the output's queue reach no output any more; a call
  // already in the output finishes first, unless it is the caller.
  std::unique_lock lock(state_->mutex);
  state_->stopped = true;
  state_->outputIdle.wait(lock, [this] {
    return !state_->delivering || state_->deliveringThread == std::this_thread::get_id();
  });
}

FramePacer::Step X11CaptureStream::nextStep(uint64_t now, bool changed) {
  std::lock_guard lock(state_->mutex);
  if (changeSeen_) state_->pacer.noticed(now);
  changeSeen_ = false;
  return state_->pacer.step(now, changed);
}

void X11CaptureStream::armTimer(std::optional<uint64_t> when) {
  itimerspec spec{};
  if (when) spec.it_value = toTimespec(std::max<uint64_t>(*when, 1));
  timerfd_settime(timerFd_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

void X11CaptureStream::fail(int code, const std::string& description) {
  stopRequested_ = true;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  delegate_.didStopWithError(*this, PlatformError(kDomain, code, description));
}

// ---- capture thread ---------------------------------------------------------

void X11CaptureStream::run() {
  pthread_setname_np(pthread_self(), "orvex-capture");
  // Deadlines are a fraction of a frame apart; the default slack of 50 us
  // would add up.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const int xfd = xcb_get_file_descriptor(conn_.get());

  while (!stopRequested_) {
    if (!drainEvents()) return;

    const uint64_t now = monotonicNanos();
    const bool changed = dirty_ && target_.viewable;
    FramePacer::Step step;
    if (state_->output != nullptr) step = nextStep(now, changed);
    if (step.action == FramePacer::Action::grab && now < notBefore_) {
      step = {FramePacer::Action::wait, notBefore_};
    }

    if (step.action != FramePacer::Action::wait) {
      Sample sample;
      const bool picture = step.action == FramePacer::Action::grab;
      if (picture) {
        if (!grab(sample)) {
          notBefore_ = now + interval_;
          if (stopRequested_) return;
          continue;
        }
      } else {
        sample.status = FrameStatus::idle;
      }
      post(std::move(sample), now, picture);
      continue;
    }

    armTimer(step.wakeAt);
    pollfd fds[3] = {
        {xfd, POLLIN, 0}, {state_->wakeFd.get(), POLLIN, 0}, {timerFd_.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
      fail(kConnectionLost, std::string("the capture thread cannot wait: ") + std::strerror(errno));
      return;
    }
    uint64_t counter = 0;
    if (fds[1].revents & POLLIN) {
      [[maybe_unused]] const ssize_t n = ::read(state_->wakeFd.get(), &counter, sizeof counter);
    }
    if (fds[2].revents & POLLIN) {
      [[maybe_unused]] const ssize_t n = ::read(timerFd_.get(), &counter, sizeof counter);
    }
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      fail(kConnectionLost, "the connection to the X display was lost");
      return;
    }
  }
}

// Reads what the server sent; false when the stream has ended.
bool X11CaptureStream::drainEvents() {
  while (!stopRequested_) {
    Reply<xcb_generic_event_t> event(xcb_poll_for_event(conn_.get()));
    if (!event) break;
    handleEvent(*event);
  }
  if (!stopRequested_ && xcb_connection_has_error(conn_.get()) != 0) {
    fail(kConnectionLost, "the connection to the X display was lost");
  }
  return !stopRequested_;
}

void X11CaptureStream::handleEvent(const xcb_generic_event_t& event) {
  const uint8_t type = event.response_type & 0x7f;
  if (type == 0) return;  // a request on a window that went away; its events tell the rest
  if (composer_ && composer_->handleEvent(event)) markChanged();
  if (type == damageEventBase_ + XCB_DAMAGE_NOTIFY) {
    if (!composer_) markChanged();  // with one, it tells which damage counts
    return;
  }
  const bool windowFilter = filter_.kind == ContentFilter::Kind::window;
  switch (type) {
    case XCB_DESTROY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
      if (windowFilter && e.window == target_.client) {
        fail(kWindowDestroyed,
             "the captured window " + std::to_string(target_.client) + " was destroyed");
      } else if (windowFilter && e.window == target_.frame) {
        detachFrame();  // re-framed or withdrawn; a reparent follows
      }
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
      if (windowFilter && e.window == target_.frame) target_.viewable = false;
      break;
    }
    case XCB_MAP_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
      if (windowFilter && e.window == target_.frame) {
        target_.viewable = true;
        nameFramePixmap();
        markChanged();
      }
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (windowFilter && e.window == target_.frame) {
        const PixelRect area{0, 0, e.width + 2 * e.border_width, e.height + 2 * e.border_width};
        if (!(area == target_.area)) {
          target_.area = area;
          nameFramePixmap();
          markChanged();
        }
      }
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
      if (windowFilter && e.window == target_.client) {
        detachFrame();
        const xcb_window_t frame = topLevelAncestor(target_.client);
        if (frame != XCB_NONE) {
          try {
            attachWindow(frame);
          } catch (const PlatformError& error) {
            fail(error.code(), error.description());
          }
        }
      }
      break;
    }
    default:
      break;
  }
}

bool X11CaptureStream::grab(Sample& sample) {
  const bool windowFilter = filter_.kind == ContentFilter::Kind::window;
  PixelRect area = sourceArea(target_.area.width, target_.area.height, config_.sourceRect);
  area.x += target_.area.x;
  area.y += target_.area.y;
  const int outWidth = static_cast<int>(config_.width > 0 ? config_.width : area.width);
  const int outHeight = static_cast<int>(config_.height > 0 ? config_.height : area.height);
  if (area.isEmpty() || outWidth <= 0 || outHeight <= 0) return false;
  const bool nv12 = config_.pixelFormat == PixelFormat::nv12VideoRange;
  const PixelRect placement =
      placementInOutput(area.width, area.height, outWidth, outHeight, config_.scalesToFit, nv12);
  xcb_drawable_t drawable = windowFilter ? target_.pixmap : root_;
  if (drawable == XCB_NONE) return false;

  // Read straight into a picture that is handed out when nothing needs
  // converting (the usual case: the window at its own size); otherwise read
  // into the staging picture and scale from there.
  const bool direct = !nv12 && area.width == outWidth && area.height == outHeight;
  FrameSlot* slot = acquireSlot(outWidth, outHeight, config_.pixelFormat, direct && useShm_);
  if (slot == nullptr) return false;  // every picture is still held: drop at the source

  // Repair first: whatever changes after this point is reported again.
  xcb_damage_subtract(conn_.get(), target_.damage, XCB_NONE, XCB_NONE);
  // While an excluded application has a window on the area, the area is
  // composed without it and read from where the composer says.
  PixelRect readArea = area;
  const bool composed = composer_ && composer_->needed(area);
  if (composed) {
    const X11DisplayComposer::Picture picture = composer_->compose(area);
    if (picture.drawable == XCB_NONE) return false;
    drawable = picture.drawable;
    readArea.x = picture.x;
    readArea.y = picture.y;
  }
  if (direct) {
    if (!readPixels(*slot, drawable, readArea)) return false;
  } else {
    if (!staging_.buffer || !staging_.fits(area.width, area.height, PixelFormat::bgra, useShm_)) {
      releaseSlot(staging_);
      if (!makeSlot(staging_, area.width, area.height, PixelFormat::bgra, useShm_)) return false;
    }
    if (!readPixels(staging_, drawable, readArea)) return false;
    if (!convert(staging_, area, *slot, placement)) return false;
  }
  // The screen itself was read: an excluded window that reached the area
  // before the read may be in it. Its events came before the reply; then
  // this picture is dropped and the next one composed.
  if (composer_ && !composed && excludedWindowArrived(area)) return false;
  dirty_ = false;
  sample.valid = true;
  sample.status = FrameStatus::complete;
  sample.image = slot->buffer;
  return true;
}

// Takes the events that came in with the last reply.
bool X11CaptureStream::excludedWindowArrived(const PixelRect& area) {
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(conn_.get())}) {
    handleEvent(*event);
  }
  return composer_->needed(area);
}

bool X11CaptureStream::readPixels(FrameSlot& slot, xcb_drawable_t drawable, const PixelRect& area) {
  xcb_connection_t* c = conn_.get();
  PixelBuffer& image = *slot.buffer;
  xcb_generic_error_t* rawError = nullptr;
  if (slot.shmSeg != 0) {
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, drawable, static_cast<int16_t>(area.x), static_cast<int16_t>(area.y),
                          static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height),
                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, slot.shmSeg, 0),
        &rawError));
    Reply<xcb_generic_error_t> error(rawError);
    return reply != nullptr;
  }
  Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(area.x),
                    static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                    static_cast<uint16_t>(area.height), ~0u),
      &rawError));
  Reply<xcb_generic_error_t> error(rawError);
  if (!reply) return false;
  const uint8_t* source = xcb_get_image_data(reply.get());
  const size_t sourceRow = static_cast<size_t>(area.width) * 4;
  if (static_cast<size_t>(xcb_get_image_data_length(reply.get())) < sourceRow * area.height) {
    return false;
  }
  for (int y = 0; y < area.height; ++y) {
    std::memcpy(image.planes[0].data + y * image.planes[0].bytesPerRow, source + y * sourceRow,
                sourceRow);
  }
  return true;
}

bool X11CaptureStream::convert(const FrameSlot& source, const PixelRect& sourceSize,
                               FrameSlot& target, const PixelRect& placement) {
  PixelBuffer& out = *target.buffer;
  if (!target.blackenedFor || !(*target.blackenedFor == placement)) {
    fillBlack(out);
    target.blackenedFor = placement;
  }
  if (!scaler_) {
    // A stream of the window at its own size never gets here: the scaling
    // library loads with the first picture that needs it.
    try {
      scaler_ = scalers_.makeScaler();
    } catch (const PlatformError& error) {
      fail(kUnsupported, error.description());
      return false;
    }
  }
  const PixelBuffer& in = *source.buffer;
  const ScalerSource picture{in.planes[0].data, static_cast<int>(in.planes[0].bytesPerRow),
                             sourceSize.width, sourceSize.height, target_.depth == 32};
  return scaler_->scale(picture, out, placement, config_.colorMatrix);
}

bool X11CaptureStream::makeSlot(FrameSlot& slot, int width, int height, PixelFormat format,
                                bool shared) {
  auto image = std::make_shared<PixelBuffer>();
  image->format = format;
  image->width = width;
  image->height = height;
  size_t size = 0;
  if (format == PixelFormat::bgra) {
    // Grabs come in rows of width x 4 bytes (32 bits per pixel, 32-bit pad).
    image->planeCount = 1;
    image->planes[0] = {nullptr, static_cast<size_t>(width) * 4, width, height};
    size = image->planes[0].bytesPerRow * height;
  } else {
    const size_t stride = alignUp(static_cast<size_t>(width + 1) & ~size_t{1}, 64);
    const int chromaRows = (height + 1) / 2;
    image->planeCount = 2;
    image->planes[0] = {nullptr, stride, width, height};
    image->planes[1] = {nullptr, stride, (width + 1) / 2, chromaRows};
    size = stride * height + stride * chromaRows;
  }
  uint8_t* base = nullptr;
  slot.shmSeg = 0;
  if (shared) {
    std::shared_ptr<ShmSegment> segment = ShmSegment::create(size);
    if (segment) {
      const xcb_shm_seg_t seg = xcb_generate_id(conn_.get());
      Reply<xcb_generic_error_t> error(xcb_request_check(
          conn_.get(), xcb_shm_attach_checked(conn_.get(), seg, segment->id(), 0)));
      segment->markRemoved();
      if (!error) {
        slot.shmSeg = seg;
        base = segment->data();
        image->storage = segment;
      }
    }
    // A server that cannot attach (remote display, no permission) is read
    // through the socket from now on.
    if (slot.shmSeg == 0) useShm_ = false;
  }
  if (slot.shmSeg == 0) {
    image->storage = allocatePixels(size);
    if (!image->storage) return false;
    base = static_cast<uint8_t*>(image->storage.get());
  }
  image->planes[0].data = base;
  if (format != PixelFormat::bgra) {
    image->planes[1].data = base + image->planes[0].bytesPerRow * image->planes[0].height;
  }
  slot.buffer = std::move(image);
  slot.blackenedFor.reset();
  return true;
}

void X11CaptureStream::releaseSlot(FrameSlot& slot) {
  if (slot.shmSeg != 0) xcb_shm_detach(conn_.get(), slot.shmSeg);
  slot.shmSeg = 0;
  slot.buffer.reset();  // the mapping lives on while a sample holds it
  slot.blackenedFor.reset();
}

FrameSlot* X11CaptureStream::acquireSlot(int width, int height, PixelFormat format, bool shared) {
  FrameSlot* reusable = nullptr;
  for (FrameSlot& slot : pool_) {
    if (!slot.isFree()) continue;
    if (slot.fits(width, height, format, shared)) {
      // shared_ptr's count is read relaxed; pair the holder's release.
      std::atomic_thread_fence(std::memory_order_acquire);
      return &slot;
    }
    reusable = &slot;
  }
  // Enough for the samples in flight, one the output may keep, and the grab.
  const size_t limit = static_cast<size_t>(std::max(1, config_.queueDepth)) + 2;
  if (reusable == nullptr && pool_.size() >= limit) return nullptr;
  if (reusable == nullptr) {
    pool_.emplace_back();
    reusable = &pool_.back();
  } else {
    releaseSlot(*reusable);
  }
  if (!makeSlot(*reusable, width, height, format, shared)) {
    releaseSlot(*reusable);
    return nullptr;
  }
  return reusable;
}

void X11CaptureStream::post(Sample sample, uint64_t takenAt, bool picture) {
  {
    std::lock_guard lock(state_->mutex);
    // The slot's start, not the moment of the grab: on the grid, samples
    // stay at least an interval apart however late a grab started.
    const uint64_t slot = state_->pacer.posted(takenAt, picture);
    sample.presentationTime = MediaTime::fromNanos(static_cast<int64_t>(slot));
  }
  queue_->async([state = state_, sample = std::move(sample)]() mutable {
    deliver(state, std::move(sample));
  });
}

// ---- output's queue ---------------------------------------------------------

void X11CaptureStream::deliver(const std::shared_ptr<DeliveryState>& state, Sample sample) {
  bool call = false;
  {
    std::lock_guard lock(state->mutex);
    call = !state->stopped;
    state->delivering = call;
    state->deliveringThread = std::this_thread::get_id();
  }
  if (call) state->output->didOutputSample(*state->stream, sample, StreamOutputType::screen);
  // Let go of the picture before saying so, or the pool would find it held.
  sample.image.reset();
  {
    std::lock_guard lock(state->mutex);
    state->delivering = false;
    state->pacer.finished();
  }
  state->outputIdle.notify_all();
  state->wake();
}

}  // namespace

std::unique_ptr<CaptureStream> X11CaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamDelegate& delegate) {
  if (configuration.capturesAudio || configuration.captureMicrophone) {
    throw PlatformError(kDomain, kUnsupported, "audio capture is not supported by this stream");
  }
  if (configuration.width < 0 || configuration.height < 0 || configuration.width > 32767 ||
      configuration.height > 32767) {
    throw PlatformError(kDomain, kUnsupported,
                        "unsupported output size " + std::to_string(configuration.width) + "x" +
                            std::to_string(configuration.height));
  }
  // Pictures converted for a movie need the scaler from the first frame: a
  // scaler that cannot be loaded fails here, before anything is recorded.
  std::unique_ptr<PictureScaler> scaler;
  if (configuration.pixelFormat == PixelFormat::nv12VideoRange) scaler = scalers_.makeScaler();
  return std::make_unique<X11CaptureStream>(filter, configuration, delegate, scalers_,
                                            std::move(scaler));
}

}  // namespace orvex::x11
