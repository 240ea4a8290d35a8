#include "platform/gnome/screencast_session.h"

#include <gio/gio.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "platform/gnome/session_bus.h"
#include "platform/platform_error.h"

namespace orvex::gnome {

namespace {

constexpr const char* kService = "org.gnome.Mutter.ScreenCast";
constexpr const char* kServicePath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr int kCallTimeoutMs = 10000;
// Mutter announces the node about 20 ms after Start; a loaded machine
// running a software renderer can take far longer.
constexpr auto kNodeTimeout = std::chrono::seconds(10);
constexpr guint32 kCursorHidden = 0;

void onSignal(GDBusConnection* /*connection*/, const char* /*sender*/, const char* path,
              const char* /*interface*/, const char* signal, GVariant* parameters, void* data) {
  std::optional<uint32_t> node;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) {
    guint32 value = 0;
    g_variant_get(parameters, "(u)", &value);
    node = value;
  }
  static_cast<ScreenCastSession*>(data)->signalReceived(path, signal, node);
}

}  // namespace

ScreenCastSession::ScreenCastSession(const ScreenCastSource& source, ClosedHandler onClosed)
    : onClosed_(std::move(onClosed)) {
  GVariantBuilder empty;
  g_variant_builder_init(&empty, G_VARIANT_TYPE("a{sv}"));
  const VariantRef session = callMethod(kService, kServicePath, kService, "CreateSession",
                                        g_variant_new("(a{sv})", &empty), "(o)", kCallTimeoutMs,
                                        "GNOME Shell's screen-cast service refused a session");
  const gchar* sessionPath = nullptr;
  g_variant_get(session.get(), "(&o)", &sessionPath);
  sessionPath_ = sessionPath;

  thread_.subscribe(kService, kSessionInterface, "Closed", sessionPath_.c_str(), nullptr, onSignal,
                    this);
  // Any stream of the service: the path is not known before RecordWindow,
  // and no subscription can be made once the thread runs.
  thread_.subscribe(kService, kStreamInterface, "PipeWireStreamAdded", nullptr, nullptr, onSignal,
                    this);
  thread_.start();

  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "cursor-mode", g_variant_new_uint32(kCursorHidden));
  try {
    VariantRef stream;
    switch (source.kind) {
      case ScreenCastSource::Kind::window:
        g_variant_builder_add(&props, "{sv}", "window-id", g_variant_new_uint64(source.windowId));
        stream = callMethod(kService, sessionPath_, kSessionInterface, "RecordWindow",
                            g_variant_new("(a{sv})", &props), "(o)", kCallTimeoutMs,
                            "GNOME Shell cannot record the window");
        break;
      case ScreenCastSource::Kind::monitor:
        stream =
            callMethod(kService, sessionPath_, kSessionInterface, "RecordMonitor",
                       g_variant_new("(sa{sv})", source.connector.c_str(), &props), "(o)",
                       kCallTimeoutMs, "GNOME Shell cannot record the monitor " + source.connector);
        break;
      case ScreenCastSource::Kind::area: {
        const auto x = static_cast<gint32>(std::lround(source.area.x));
        const auto y = static_cast<gint32>(std::lround(source.area.y));
        const auto w = static_cast<gint32>(std::lround(source.area.width));
        const auto h = static_cast<gint32>(std::lround(source.area.height));
        stream = callMethod(kService, sessionPath_, kSessionInterface, "RecordArea",
                            g_variant_new("(iiiia{sv})", x, y, w, h, &props), "(o)", kCallTimeoutMs,
                            "GNOME Shell cannot record the area");
        break;
      }
    }
    const gchar* streamPath = nullptr;
    g_variant_get(stream.get(), "(&o)", &streamPath);
    std::lock_guard lock(mutex_);
    streamPath_ = streamPath;
  } catch (...) {
    stop();
    throw;
  }
}

ScreenCastSession::~ScreenCastSession() {
  stop();
  thread_.stop();
}

uint32_t ScreenCastSession::start() {
  callMethod(kService, sessionPath_, kSessionInterface, "Start", nullptr, "()", kCallTimeoutMs,
             "GNOME Shell cannot start the screen cast");
  std::unique_lock lock(mutex_);
  if (!nodeArrived_.wait_for(lock, kNodeTimeout, [this] { return node_.has_value() || closed_; })) {
    throw PlatformError(kDomain, kStreamFailed,
                        "GNOME Shell started the screen cast but announced no PipeWire stream");
  }
  if (!node_) {
    throw PlatformError(kDomain, kWindowGone, "GNOME Shell closed the screen cast at its start");
  }
  return *node_;
}

void ScreenCastSession::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || sessionPath_.empty()) return;
    stopped_ = true;
  }
  // Asked without waiting for the answer: the session may already be gone.
  g_dbus_connection_call(sessionBus(), kService, sessionPath_.c_str(), kSessionInterface, "Stop",
                         nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                         nullptr, nullptr);
  g_dbus_connection_flush_sync(sessionBus(), nullptr, nullptr);
}

void ScreenCastSession::signalReceived(const std::string& path, const std::string& name,
                                       std::optional<uint32_t> node) {
  if (name == "PipeWireStreamAdded" && node) {
    std::lock_guard lock(mutex_);
    if (path != streamPath_) return;  // another client's stream
    node_ = node;
    nodeArrived_.notify_all();
    return;
  }
  if (name == "Closed") {
    bool notify = false;
    {
      std::lock_guard lock(mutex_);
      notify = !closed_ && !stopped_;
      closed_ = true;
      stopped_ = true;
      nodeArrived_.notify_all();
    }
    if (notify && onClosed_) onClosed_();
  }
}

}  // namespace orvex::gnome
