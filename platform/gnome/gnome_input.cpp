#include "platform/gnome/gnome_input.h"

#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/gnome/clipboard_paste.h"
#include "platform/gnome/remote_desktop_session.h"
#include "platform/gnome/session_bus.h"
#include "platform/gnome/shell_watch.h"
#include "platform/keys/key_typing.h"
#include "platform/keys/layout_keys.h"
#include "platform/keys/virtual_keys.h"
#include "platform/platform_error.h"

namespace orvex::gnome {

namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";

constexpr uint32_t kAxisVertical = 0;
constexpr uint32_t kAxisHorizontal = 1;
constexpr auto kWheelClickGap = std::chrono::milliseconds(8);
constexpr uint32_t kShiftMask = 1;  // in the shell's modifier mask
constexpr auto kKeyboardSetUpLimit = std::chrono::seconds(2);
// A call that failed because the shell died may come back a moment before
// the bus's word of it reaches the watch.
constexpr auto kGoneWait = std::chrono::milliseconds(300);
constexpr auto kSeatDevicesLimit = std::chrono::seconds(2);
// A window binds a new device of the seat on its own event loop's next turn
// after the shell announces it, and nothing outside the window tells when it
// has: events before that are lost to it. Once the shell had both devices no
// further wait was needed in 35 fresh seats on GNOME 43 and 50 on a loaded
// two-core machine (without this step 3 of 10 lost the first key); a short
// margin stays for a window slowed down more.
constexpr auto kDeviceBindWait = std::chrono::milliseconds(50);

// The active input source: GNOME Shell keeps the sources in order of use in
// mru-sources; the first of those still configured is the active one, else
// the first configured source. Only XKB sources name a layout; "us" when
// none can be read.
std::string activeInputSource() {
  constexpr const char* kSchema = "org.gnome.desktop.input-sources";
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      schemas != nullptr ? g_settings_schema_source_lookup(schemas, kSchema, TRUE) : nullptr;
  if (schema == nullptr) return "us";
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new(kSchema);
  auto read = [settings](const char* key) {
    std::vector<std::pair<std::string, std::string>> sources;
    GVariant* value = g_settings_get_value(settings, key);
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) sources.emplace_back(type, id);
    g_variant_unref(value);
    return sources;
  };
  const auto configured = read("sources");
  const auto recent = read("mru-sources");
  g_object_unref(settings);
  std::optional<std::pair<std::string, std::string>> active;
  for (const auto& source : recent) {
    if (std::find(configured.begin(), configured.end(), source) != configured.end()) {
      active = source;
      break;
    }
  }
  if (!active && !configured.empty()) active = configured.front();
  if (!active || active->first != "xkb" || active->second.empty()) return "us";
  return active->second;
}

}  // namespace

struct GnomeInputService::Impl {
  explicit Impl(GnomeWindowSource& source) : windows(source) {}

  GnomeWindowSource& windows;

  // The shell's modifier-and-button mask; absent when the extension does not
  // answer.
  std::optional<uint32_t> shellModifiers() {
    try {
      return windows.pointer().mask;
    } catch (const PlatformError&) {
      return std::nullopt;
    }
  }
  std::mutex mutex;
  std::optional<bool> allowed;                    // guarded by mutex
  std::optional<ShellMonitor> targetMonitor;      // guarded by mutex
  std::unique_ptr<RemoteDesktopSession> session;  // guarded by mutex
  // The monitors when the session was made, and where the pointer is: as
  // the shell last said, else where we put it. Guarded by mutex.
  std::vector<ShellMonitor> sessionMonitors;
  std::optional<Point> pointerAt;
  // The shell the session was made with; guarded by mutex.
  std::unique_ptr<ShellWatch> watch;
  std::vector<uint32_t> heldButtons;  // guarded by mutex
  // Keys and text on the session's layout; guarded by mutex, but for
  // interruptPaste(), which releaseAll calls while a paste holds mutex.
  keys::KeyTyping typing{
      [this](uint32_t key, bool down) { return session && session->key(key, down); },
      [this] { return std::make_shared<ClipboardPaste>(session->path()); }};

  // The monitor that contains the point, else the primary one.
  static ShellMonitor monitorFor(const std::vector<ShellMonitor>& monitors,
                                 std::optional<Point> point) {
    if (monitors.empty()) throw PlatformError(kDomain, kCallFailed, "GNOME Shell has no monitor");
    if (point) {
      for (const ShellMonitor& m : monitors) {
        if (point->x >= m.geometry.minX() && point->x < m.geometry.maxX() &&
            point->y >= m.geometry.minY() && point->y < m.geometry.maxY()) {
          return m;
        }
      }
    }
    for (const ShellMonitor& m : monitors) {
      if (m.primary) return m;
    }
    return monitors.front();
  }

  // A post's result, unless the desktop went away: then the action ends
  // with that cause (posting into a restarted shell would be acting on
  // another desktop). Locked by the caller.
  bool checked(bool posted) {
    if (watch) {
      const std::optional<std::string> cause =
          posted ? watch->goneCause() : watch->waitForCause(kGoneWait);
      if (cause) throw PlatformError(kDomain, kDesktopGone, *cause);
    }
    return posted;
  }

  // The session, opened on first use. Locked by the caller.
  RemoteDesktopSession* ensureSession(std::optional<Point> point) {
    if (session) return session.get();
    try {
      if (!watch) {
        // Its thread ends a paste's wait at once when the shell goes.
        watch = std::make_unique<ShellWatch>(
            kRemoteDesktop, [this](const std::string&) { typing.interruptPaste(); });
      }
      sessionMonitors = windows.monitors();
      const ShellMonitor monitor =
          targetMonitor ? *targetMonitor : monitorFor(sessionMonitors, point);
      if (!pointerAt) {
        try {
          pointerAt = windows.pointer().location;
        } catch (const PlatformError&) {
        }
      }
      const std::optional<SeatDevices> before = windows.seatDevices();
      session = std::make_unique<RemoteDesktopSession>(monitor);
      std::unique_ptr<keys::LayoutKeys> layout = keys::LayoutKeys::compile(activeInputSource());
      typing.setLayout(layout ? std::move(layout) : keys::LayoutKeys::compile("us"));
      awaitKeyboard();
      if (before && (!before->keyboard || !before->pointer)) awaitNewDevices();
    } catch (const PlatformError&) {
      session.reset();
      return nullptr;
    }
    return session.get();
  }

  // Mutter drops the key events of a new session until its keyboard is
  // set up (the first one at least): a harmless Shift is pressed until the
  // shell's modifier state shows it, then released.
  void awaitKeyboard() {
    const auto deadline = std::chrono::steady_clock::now() + kKeyboardSetUpLimit;
    do {
      session->key(KEY_LEFTSHIFT, true);
      bool seen = false;
      for (int i = 0; i < 10 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = (shellModifiers().value_or(kShiftMask) & kShiftMask) != 0;
      }
      session->key(KEY_LEFTSHIFT, false);
      if (seen || watch->goneCause()) return;
    } while (std::chrono::steady_clock::now() < deadline);
  }

  // On a seat that had no keyboard or pointer of its own, this session's
  // are new: both are made (the keyboard by awaitKeyboard), the shell is
  // asked until it has them, and the windows get their turn to bind them.
  // A seat with devices needs none of this. Locked by the caller.
  void awaitNewDevices() {
    session->touchPointer();
    const auto deadline = std::chrono::steady_clock::now() + kSeatDevicesLimit;
    for (;;) {
      const std::optional<SeatDevices> now = windows.seatDevices();
      if (!now || (now->keyboard && now->pointer)) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(kDeviceBindWait);
  }

  // The posting itself, for each kind of event; locked by the caller.
  bool postMouse(MouseEventType type, Point point) {
    if (ensureSession(point) == nullptr) return false;
    for (const Point& p : motionPoints(pointerAt, point, sessionMonitors)) {
      if (!session->motion(p)) return false;
      pointerAt = p;
    }
    uint32_t code = 0;
    bool down = false;
    switch (type) {
      case MouseEventType::moved:
      case MouseEventType::leftDragged:
        return true;
      case MouseEventType::leftDown:
        code = BTN_LEFT;
        down = true;
        break;
      case MouseEventType::leftUp:
        code = BTN_LEFT;
        break;
      case MouseEventType::rightDown:
        code = BTN_RIGHT;
        down = true;
        break;
      case MouseEventType::rightUp:
        code = BTN_RIGHT;
        break;
    }
    if (!session->button(code, down)) return false;
    auto& held = heldButtons;
    held.erase(std::remove(held.begin(), held.end(), code), held.end());
    if (down) held.push_back(code);
    return true;
  }

  bool postKey(uint16_t virtualKey, bool down, EventFlags flags) {
    if (keysymForVirtualKey(virtualKey) == XKB_KEY_NoSymbol) return false;
    if (ensureSession(std::nullopt) == nullptr) return false;
    return typing.key(virtualKey, down, flags);
  }

  bool postText(const std::u16string& units, bool down) {
    if (ensureSession(std::nullopt) == nullptr) return false;
    return typing.text(units, down);
  }

  bool postScroll(int32_t verticalPixels, int32_t horizontalPixels) {
    RemoteDesktopSession* posting = ensureSession(std::nullopt);
    if (posting == nullptr) return false;
    // One click per event, a moment apart: a toolkit that finds several
    // wheel events of one instant queued takes them for one.
    const auto clicksOn = [posting](uint32_t axis, int32_t pixels) {
      // Positive steps go down and right; our negative amounts do.
      const int32_t step = pixels < 0 ? 1 : -1;
      for (int32_t i = 0; i < wheelClicks(pixels); ++i) {
        if (i > 0) std::this_thread::sleep_for(kWheelClickGap);
        if (!posting->axisDiscrete(axis, step)) return false;
      }
      return true;
    };
    return clicksOn(kAxisVertical, verticalPixels) && clicksOn(kAxisHorizontal, horizontalPixels);
  }

  void releaseHeld() {
    typing.releaseHeld();
    if (session) {
      for (uint32_t button : heldButtons) session->button(button, false);
    }
    heldButtons.clear();
  }
};

GnomeInputService::GnomeInputService(GnomeWindowSource& windows)
    : impl_(std::make_unique<Impl>(windows)) {}

GnomeInputService::~GnomeInputService() { releaseAll(); }

bool GnomeInputService::isPostingAllowed() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->allowed) impl_->allowed = sessionBusHasName(kRemoteDesktop);
  return *impl_->allowed;
}

std::string GnomeInputService::postingRefusal() {
  return "Input cannot be posted: GNOME Shell's remote-desktop interface is not available.";
}

std::optional<Point> GnomeInputService::pointerLocation() {
  std::optional<Point> location;
  try {
    location = impl_->windows.pointer().location;
  } catch (const PlatformError&) {
    return std::nullopt;
  }
  // Where the next motion starts: the session need not ask again.
  std::lock_guard lock(impl_->mutex);
  impl_->pointerAt = location;
  return location;
}

bool GnomeInputService::activateApplication(int32_t pid, uint32_t window) {
  std::vector<ShellWindow> shown;
  try {
    shown = impl_->windows.windows();
  } catch (const PlatformError&) {
    return false;
  }
  // The named window, else the process's topmost normal window.
  const ShellWindow* target = nullptr;
  for (const ShellWindow& w : shown) {
    if (w.pid != pid) continue;
    if (window != 0 && windowIdFor(w.id) == window) {
      target = &w;
      break;
    }
    if (target == nullptr && w.type == "normal") target = &w;
  }
  if (target == nullptr) return false;
  try {
    if (!impl_->windows.activateWindow(target->id)) return false;
    const Rect& f = target->frame;
    const ShellMonitor monitor =
        Impl::monitorFor(impl_->windows.monitors(), Point{f.x + f.width / 2, f.y + f.height / 2});
    std::lock_guard lock(impl_->mutex);
    if (!impl_->session) impl_->targetMonitor = monitor;
    impl_->typing.setPasteKeys(
        keys::pasteKeysFor({target->appId, target->gtkAppId, target->wmClass, target->app}));
    return true;
  } catch (const PlatformError&) {
    return false;
  }
}

// The event type names the button; the button argument adds nothing.
bool GnomeInputService::postMouseEvent(MouseEventType type, Point point, MouseButton /*button*/,
                                       std::optional<int64_t> /*clickState*/) {
  std::lock_guard lock(impl_->mutex);
  return impl_->checked(impl_->postMouse(type, point));
}

bool GnomeInputService::postKeyEvent(uint16_t virtualKey, bool down, EventFlags flags) {
  std::lock_guard lock(impl_->mutex);
  return impl_->checked(impl_->postKey(virtualKey, down, flags));
}

bool GnomeInputService::postUnicodeKeyEvent(const std::u16string& units, bool down) {
  std::lock_guard lock(impl_->mutex);
  return impl_->checked(impl_->postText(units, down));
}

bool GnomeInputService::postScrollEvent(int32_t verticalPixels, int32_t horizontalPixels) {
  std::lock_guard lock(impl_->mutex);
  return impl_->checked(impl_->postScroll(verticalPixels, horizontalPixels));
}

void GnomeInputService::finish() { releaseAll(); }

void GnomeInputService::releaseAll() {
  // A paste in progress stops waiting for its reader.
  impl_->typing.interruptPaste();
  std::lock_guard lock(impl_->mutex);
  impl_->releaseHeld();
  impl_->typing.restoreClipboard();
  impl_->session.reset();
  impl_->watch.reset();
}

}  // namespace orvex::gnome
