#include "platform/kde/kwin_screencast.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/kde/protocols/zkde-screencast-unstable-v1-client-protocol.h"
#include "platform/pipewire/frame_consumer.h"
#include "platform/platform_error.h"

namespace orvex::kde {

namespace {

using pipewire::EndRank;

// stream_region came with version 3; 5.27 offers 3, 6.x 5.
constexpr uint32_t kScreencastVersion = 3;
constexpr uint32_t kOutputVersion = 4;  // the output's name
// KWin answers within a tenth of a second; a loaded machine gets more.
constexpr auto kCreateTimeout = std::chrono::seconds(10);
constexpr uint32_t kPointerHidden = ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN;

// Filled field by field: newer protocol descriptions add events (sent only
// at versions above the one bound), which an aggregate would leave out.
zkde_screencast_stream_unstable_v1_listener streamEvents() {
  zkde_screencast_stream_unstable_v1_listener l{};
  l.closed = [](void* data, zkde_screencast_stream_unstable_v1*) {
    static_cast<KwinScreencast*>(data)->closed();
  };
  l.created = [](void* data, zkde_screencast_stream_unstable_v1*, uint32_t node) {
    static_cast<KwinScreencast*>(data)->created(node);
  };
  l.failed = [](void* data, zkde_screencast_stream_unstable_v1*, const char* error) {
    static_cast<KwinScreencast*>(data)->failed(error != nullptr ? error : "");
  };
  return l;
}
const zkde_screencast_stream_unstable_v1_listener kStreamListener = streamEvents();

struct OutputName {
  wl_output* proxy = nullptr;
  std::string name;
};

const wl_output_listener kOutputListener = {
    .geometry = [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                   const char*, int32_t) {},
    .mode = [](void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {},
    .done = [](void*, wl_output*) {},
    .scale = [](void*, wl_output*, int32_t) {},
    .name = [](void* data, wl_output*,
               const char* name) { static_cast<OutputName*>(data)->name = name; },
    .description = [](void*, wl_output*, const char*) {},
};

}  // namespace

KwinScreencast::KwinScreencast(ScreencastTarget target, EndHandler onEnd)
    : target_(std::move(target)), onEnd_(std::move(onEnd)) {
  connection_ = std::make_unique<KwinConnection>();
  screencast_ = static_cast<zkde_screencast_unstable_v1*>(
      connection_->bind(zkde_screencast_unstable_v1_interface, kScreencastVersion));
  if (screencast_ == nullptr) {
    throw PlatformError(kDomain, kNotGranted, notGrantedMessage("its screencast interface"));
  }
  if (target_.kind == ScreencastTarget::Kind::region &&
      zkde_screencast_unstable_v1_get_version(screencast_) <
          ZKDE_SCREENCAST_UNSTABLE_V1_STREAM_REGION_SINCE_VERSION) {
    throw PlatformError(kDomain, pipewire::kUnsupported,
                        "this KWin cannot stream a region of the screen");
  }
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

KwinScreencast::~KwinScreencast() {
  stop();
  if (output_ != nullptr) wl_output_destroy(output_);
  if (screencast_ != nullptr) zkde_screencast_unstable_v1_destroy(screencast_);
  if (stopFd_ >= 0) close(stopFd_);
}

// The output's proxy on this connection: the outputs are bound afresh, and
// the one with the target's name (else at its place) kept.
wl_output* KwinScreencast::findOutput() {
  std::vector<std::unique_ptr<OutputName>> outputs;
  for (const WaylandGlobal& g : connection_->globals(wl_output_interface.name)) {
    auto o = std::make_unique<OutputName>();
    o->proxy = static_cast<wl_output*>(connection_->bind(g, wl_output_interface, kOutputVersion));
    wl_output_add_listener(o->proxy, &kOutputListener, o.get());
    outputs.push_back(std::move(o));
  }
  connection_->roundtrip();
  wl_output* chosen = nullptr;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const bool named = !target_.outputName.empty() && outputs[i]->name == target_.outputName;
    if (chosen == nullptr && (named || (target_.outputName.empty() && i == target_.outputIndex))) {
      chosen = outputs[i]->proxy;
    }
  }
  if (chosen == nullptr && target_.outputIndex < outputs.size()) {
    chosen = outputs[target_.outputIndex]->proxy;
  }
  for (const auto& o : outputs) {
    if (o->proxy != chosen) wl_output_destroy(o->proxy);
  }
  return chosen;
}

uint32_t KwinScreencast::start() {
  switch (target_.kind) {
    case ScreencastTarget::Kind::window:
      stream_ = zkde_screencast_unstable_v1_stream_window(screencast_, target_.windowUuid.c_str(),
                                                          kPointerHidden);
      break;
    case ScreencastTarget::Kind::output:
      output_ = findOutput();
      if (output_ == nullptr) {
        throw PlatformError(kDomain, pipewire::kStreamGone, "KWin's output is gone");
      }
      stream_ = zkde_screencast_unstable_v1_stream_output(screencast_, output_, kPointerHidden);
      break;
    case ScreencastTarget::Kind::region:
      stream_ = zkde_screencast_unstable_v1_stream_region(
          screencast_, target_.region.x, target_.region.y,
          static_cast<uint32_t>(target_.region.width), static_cast<uint32_t>(target_.region.height),
          wl_fixed_from_int(1), kPointerHidden);
      break;
  }
  zkde_screencast_stream_unstable_v1_add_listener(stream_, &kStreamListener, this);
  const auto deadline = std::chrono::steady_clock::now() + kCreateTimeout;
  while (!node_ && !refusal_ && !closed_) {
    connection_->roundtrip();  // throws "KWin went away"
    if (node_ || refusal_ || closed_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      throw PlatformError(kDomain, pipewire::kStreamFailed,
                          "KWin did not start the screencast in time");
    }
    pollfd ready{wl_display_get_fd(connection_->display()), POLLIN, 0};
    poll(&ready, 1, 50);
  }
  if (refusal_) {
    throw PlatformError(kDomain, pipewire::kStreamFailed,
                        "KWin refused the screencast: " + *refusal_);
  }
  if (closed_) {
    throw PlatformError(kDomain, pipewire::kStreamGone, "KWin closed the screencast at its start");
  }
  watch_ = std::thread([this] { watch(); });
  return *node_;
}

// Reads the connection until our stop or its end. The connection is this
// thread's alone from start() on.
void KwinScreencast::watch() {
  wl_display* display = connection_->display();
  for (;;) {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) break;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      tell(EndRank::compositor, pipewire::kDesktopGone, kKwinGoneCause);
      return;
    }
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(display);
      return;
    }
    if (fds[1].revents != 0) {
      wl_display_cancel_read(display);
      return;
    }
    if (fds[0].revents == 0) {
      wl_display_cancel_read(display);
      continue;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
      tell(EndRank::compositor, pipewire::kDesktopGone, kKwinGoneCause);
      return;
    }
    if (closed_) {
      tell(EndRank::stream, pipewire::kStreamGone, "KWin closed the screencast");
    } else if (refusal_) {
      tell(EndRank::stream, pipewire::kStreamFailed, "KWin ended the screencast: " + *refusal_);
    }
  }
}

void KwinScreencast::tell(EndRank rank, int code, const std::string& cause) {
  {
    std::lock_guard lock(mutex_);
    if (told_) return;
    told_ = true;
  }
  onEnd_(rank, code, cause);
}

void KwinScreencast::stop() {
  {
    std::lock_guard lock(mutex_);
    told_ = true;
  }
  if (watch_.joinable()) {
    const uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
      // An eventfd's counter cannot overflow from one write: never here.
    }
    watch_.join();
  }
  if (stream_ != nullptr) {
    zkde_screencast_stream_unstable_v1_close(stream_);
    stream_ = nullptr;
    wl_display_flush(connection_->display());
  }
}

void KwinScreencast::created(uint32_t node) { node_ = node; }

void KwinScreencast::failed(const std::string& error) { refusal_ = error; }

void KwinScreencast::closed() { closed_ = true; }

}  // namespace orvex::kde
