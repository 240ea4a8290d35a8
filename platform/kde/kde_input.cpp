#include "platform/kde/kde_input.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kde/data_control_clipboard.h"
#include "platform/kde/protocols/fake-input-client-protocol.h"
#include "platform/keys/key_typing.h"
#include "platform/keys/layout_keys.h"
#include "platform/keys/virtual_keys.h"
#include "platform/platform_error.h"

namespace orvex::kde {

namespace {

constexpr uint32_t kFakeInputVersion = 4;  // keyboard_key
constexpr uint32_t kAxisVertical = 0;
constexpr uint32_t kAxisHorizontal = 1;
// One wheel click as an axis value: KWin passes the value on as the
// pointer's axis value, which toolkits count in steps of 10 (measured on
// KWin 5.27 with GTK 4: 10 gives one step each, 15 gives 1 and 2 in turn,
// 5 half as many).
constexpr double kAxisStepPerClick = 10.0;
constexpr auto kWheelClickGap = std::chrono::milliseconds(8);
constexpr auto kSeatDevicesLimit = std::chrono::seconds(2);
// Without it no first event was lost in 35 runs into a window that had
// been open a while (20 wheel clicks, 15 clicks), but a window opened just
// before, on the loaded machine, missed a whole first action twice in four
// runs of the control tests: a margin for a window slowed down more.
constexpr auto kDeviceBindWait = std::chrono::milliseconds(100);
// Our device goes with our connection, and a window drops the events of a
// device that went before it handled them (GTK: "gdk_seat_get_pointer:
// assertion failed"), which KWin's answer does not tell. Measured on KWin
// 5.27 with GTK 4, one wheel click per run: ending at once lost 2 to 6 of
// 20, after 20 ms 1 of 20, after 50 ms none of 40.
constexpr auto kDeviceLeaveWait = std::chrono::milliseconds(50);

struct SeatState {
  uint32_t capabilities = 0;
  std::string keymap;
};

void onCapabilities(void* data, wl_seat*, uint32_t capabilities) {
  static_cast<SeatState*>(data)->capabilities = capabilities;
}
const wl_seat_listener kSeatListener = {onCapabilities, nullptr};

void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      const char* text = static_cast<const char*>(map);
      static_cast<SeatState*>(data)->keymap.assign(text, strnlen(text, size));
      munmap(map, size);
    }
  }
  close(fd);
}
void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
const wl_keyboard_listener kKeyboardListener = {onKeymap, onEnter,     onLeave,
                                                onKey,    onModifiers, nullptr};

constexpr uint32_t kBothDevices = WL_SEAT_CAPABILITY_POINTER | WL_SEAT_CAPABILITY_KEYBOARD;

}  // namespace

struct KdeInputService::Impl {
  Impl(KdeWindowSource& source, std::string keeper)
      : windows(source), connection(source.connection()), keeperPath(std::move(keeper)) {}

  ~Impl() {
    auto lock = connection.lock();
    if (fakeInput != nullptr) {
      // The destroy request came with version 5: below it, sending it is a
      // protocol error that ends the connection; the proxy goes alone.
      if (org_kde_kwin_fake_input_get_version(fakeInput) >= 5) {
        org_kde_kwin_fake_input_destroy(fakeInput);
      } else {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(fakeInput));
      }
    }
    if (seat != nullptr) wl_seat_destroy(seat);
    try {
      connection.dispatchPending();
    } catch (const PlatformError&) {
      // KWin is gone: nothing of ours is left there.
    }
  }

  KdeWindowSource& windows;
  KwinConnection& connection;
  const std::string keeperPath;

  std::mutex mutex;
  org_kde_kwin_fake_input* fakeInput = nullptr;  // guarded by mutex
  wl_seat* seat = nullptr;                       // guarded by mutex
  SeatState seatState;                           // guarded by mutex
  std::optional<Point> pointer;                  // where we put it; guarded by mutex
  std::vector<uint32_t> heldButtons;             // guarded by mutex
  bool unsettled = false;  // events posted since the last leave wait; guarded by mutex
  // Keys and text on KWin's keymap; guarded by mutex, but for
  // interruptPaste(), which releaseAll calls while a paste holds mutex.
  keys::KeyTyping typing{[this](uint32_t key, bool down) { return postKey(key, down); },
                         [this] {
                           return std::make_shared<DataControlClipboard>(connection.displayName(),
                                                                         keeperPath);
                         }};

  // The fake-input device, made on first use. Locked by the caller.
  bool ensureDevice() {
    if (fakeInput != nullptr) return true;
    auto lock = connection.lock();
    if (!connection.version(kFakeInputGlobal)) return false;
    seat = static_cast<wl_seat*>(connection.bind(wl_seat_interface, 1));
    if (seat != nullptr) wl_seat_add_listener(seat, &kSeatListener, &seatState);
    connection.roundtrip();
    const uint32_t before = seatState.capabilities;
    fakeInput = static_cast<org_kde_kwin_fake_input*>(
        connection.bind(org_kde_kwin_fake_input_interface, kFakeInputVersion));
    if (fakeInput == nullptr) return false;
    org_kde_kwin_fake_input_authenticate(fakeInput, "orvex",
                                         "posts the input actions it is asked for");
    connection.roundtrip();
    // A seat without a pointer or keyboard of its own gains ours: the first
    // event waits until KWin has announced them, then each window binds
    // them in its own time, which nothing outside the window tells.
    if (seat != nullptr && (before & kBothDevices) != kBothDevices) {
      const auto deadline = std::chrono::steady_clock::now() + kSeatDevicesLimit;
      while ((seatState.capabilities & kBothDevices) != kBothDevices &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        connection.roundtrip();
      }
      std::this_thread::sleep_for(kDeviceBindWait);
    }
    typing.setLayout(sessionLayout());
    return true;
  }

  // The keymap KWin hands its clients, else a US one. Locked by the caller,
  // with the connection's lock.
  std::unique_ptr<keys::LayoutKeys> sessionLayout() {
    if (seat != nullptr && (seatState.capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0) {
      wl_keyboard* keyboard = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(keyboard, &kKeyboardListener, &seatState);
      connection.roundtrip();
      wl_keyboard_destroy(keyboard);
      std::unique_ptr<keys::LayoutKeys> layout = keys::LayoutKeys::fromKeymap(seatState.keymap);
      if (layout) return layout;
    }
    return keys::LayoutKeys::compile("us");
  }

  // Sends what is queued; with wait, also until KWin has handled it. Throws
  // PlatformError when KWin went away.
  void send(bool wait) {
    unsettled = true;
    if (wait) {
      connection.roundtrip();
    } else {
      connection.dispatchPending();
    }
  }

  bool postKey(uint32_t key, bool down) {
    if (fakeInput == nullptr) return false;
    auto lock = connection.lock();
    org_kde_kwin_fake_input_keyboard_key(
        fakeInput, key, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // Keys keep their order on this connection, and a paste's selection is
    // in place before its keys leave: no key waits for KWin's answer (each
    // round trip cost about 8 ms of a loaded software-rendering KWin).
    send(false);
    return true;
  }

  bool postButton(uint32_t code, bool down) {
    auto lock = connection.lock();
    org_kde_kwin_fake_input_button(
        fakeInput, code, down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    send(!down);
    heldButtons.erase(std::remove(heldButtons.begin(), heldButtons.end(), code), heldButtons.end());
    if (down) heldButtons.push_back(code);
    return true;
  }

  bool postMouse(MouseEventType type, Point point) {
    if (!ensureDevice()) return false;
    {
      auto lock = connection.lock();
      org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_double(point.x),
                                                      wl_fixed_from_double(point.y));
      send(false);
      pointer = point;
    }
    switch (type) {
      case MouseEventType::moved:
      case MouseEventType::leftDragged:
        return true;
      case MouseEventType::leftDown:
        return postButton(BTN_LEFT, true);
      case MouseEventType::leftUp:
        return postButton(BTN_LEFT, false);
      case MouseEventType::rightDown:
        return postButton(BTN_RIGHT, true);
      case MouseEventType::rightUp:
        return postButton(BTN_RIGHT, false);
    }
    return false;
  }

  bool postScroll(int32_t verticalPixels, int32_t horizontalPixels) {
    if (!ensureDevice()) return false;
    // One click per event, a moment apart: a toolkit that finds several
    // wheel events of one instant queued takes them for one.
    const auto clicksOn = [this](uint32_t axis, int32_t pixels) {
      // Positive values go down and right; our negative amounts do.
      const double step = pixels < 0 ? kAxisStepPerClick : -kAxisStepPerClick;
      for (int32_t i = 0; i < wheelClicks(pixels); ++i) {
        if (i > 0) std::this_thread::sleep_for(kWheelClickGap);
        auto lock = connection.lock();
        org_kde_kwin_fake_input_axis(fakeInput, axis, wl_fixed_from_double(step));
        send(true);
      }
      return true;
    };
    return clicksOn(kAxisVertical, verticalPixels) && clicksOn(kAxisHorizontal, horizontalPixels);
  }

  void releaseHeld() {
    typing.releaseHeld();
    for (uint32_t button : std::vector<uint32_t>(heldButtons)) postButton(button, false);
    heldButtons.clear();
  }
};

KdeInputService::KdeInputService(KdeWindowSource& windows, std::string keeperPath)
    : impl_(std::make_unique<Impl>(windows, std::move(keeperPath))) {}

KdeInputService::~KdeInputService() { releaseAll(); }

bool KdeInputService::isPostingAllowed() {
  auto lock = impl_->connection.lock();
  return impl_->connection.version(kFakeInputGlobal).has_value();
}

std::string KdeInputService::postingRefusal() {
  return "Input cannot be posted: KWin's fake-input interface is not available.";
}

// KWin tells no client where the pointer is: known only once we moved it.
std::optional<Point> KdeInputService::pointerLocation() {
  std::lock_guard lock(impl_->mutex);
  return impl_->pointer;
}

bool KdeInputService::activateApplication(int32_t pid, uint32_t window) {
  try {
    const std::vector<KwinWindow> shown = impl_->windows.windows();
    // The named window, else the process's topmost one.
    const KwinWindow* target = nullptr;
    for (const KwinWindow& w : shown) {
      if (w.pid != pid) continue;
      if (window != 0 && w.id == window) {
        target = &w;
        break;
      }
      if (target == nullptr && (w.state & kStateMinimized) == 0) target = &w;
    }
    if (target == nullptr || !impl_->windows.activateWindow(target->id)) return false;
    std::lock_guard lock(impl_->mutex);
    impl_->typing.setPasteKeys(keys::pasteKeysFor({target->appId, target->resourceName}));
    return true;
  } catch (const PlatformError&) {
    return false;
  }
}

// The event type names the button; the button argument adds nothing.
bool KdeInputService::postMouseEvent(MouseEventType type, Point point, MouseButton /*button*/,
                                     std::optional<int64_t> /*clickState*/) {
  std::lock_guard lock(impl_->mutex);
  return impl_->postMouse(type, point);
}

bool KdeInputService::postKeyEvent(uint16_t virtualKey, bool down, EventFlags flags) {
  std::lock_guard lock(impl_->mutex);
  if (keysymForVirtualKey(virtualKey) == 0 || !impl_->ensureDevice()) return false;
  return impl_->typing.key(virtualKey, down, flags);
}

bool KdeInputService::postUnicodeKeyEvent(const std::u16string& units, bool down) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->ensureDevice()) return false;
  return impl_->typing.text(units, down);
}

bool KdeInputService::postScrollEvent(int32_t verticalPixels, int32_t horizontalPixels) {
  std::lock_guard lock(impl_->mutex);
  return impl_->postScroll(verticalPixels, horizontalPixels);
}

void KdeInputService::finish() { releaseAll(); }

void KdeInputService::releaseAll() {
  // A paste in progress stops waiting for its reader.
  impl_->typing.interruptPaste();
  std::lock_guard lock(impl_->mutex);
  try {
    impl_->releaseHeld();
    // KWin has every event before the clipboard changes back.
    if (impl_->unsettled) impl_->connection.roundtrip();
  } catch (const PlatformError&) {
    // KWin went away: it holds nothing of ours any more.
  }
  impl_->typing.restoreClipboard();
  // The window handles what it was sent before our device goes with us.
  if (impl_->unsettled) {
    std::this_thread::sleep_for(kDeviceLeaveWait);
    impl_->unsettled = false;
  }
}

}  // namespace orvex::kde
