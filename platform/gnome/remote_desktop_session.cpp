#include "platform/gnome/remote_desktop_session.h"

#include <gio/gio.h>

#include <cstdarg>
#include <cstdint>

#include "platform/gnome/session_bus.h"
#include "platform/platform_error.h"

namespace orvex::gnome {

namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRemoteSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr int kCallTimeoutMs = 10000;

std::string objectPath(const VariantRef& reply) {
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return path;
}

}  // namespace

RemoteDesktopSession::RemoteDesktopSession(const ShellMonitor& monitor) : monitor_(monitor) {
  const std::string& connector = monitor.connector;
  sessionPath_ = objectPath(callMethod(kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop,
                                       "CreateSession", nullptr, "(o)", kCallTimeoutMs,
                                       "GNOME Shell's remote-desktop service refused a session"));
  try {
    const VariantRef id =
        callMethod(kRemoteDesktop, sessionPath_, "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", kRemoteSession, "SessionId"), "(v)", kCallTimeoutMs,
                   "GNOME Shell's remote-desktop session has no id");
    GVariant* boxed = nullptr;
    g_variant_get(id.get(), "(v)", &boxed);
    const std::string sessionId = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);

    // Absolute motion needs a stream of the monitor, in the same session.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id",
                          g_variant_new_string(sessionId.c_str()));
    screenCastPath_ =
        objectPath(callMethod(kScreenCast, kScreenCastPath, kScreenCast, "CreateSession",
                              g_variant_new("(a{sv})", &options), "(o)", kCallTimeoutMs,
                              "GNOME Shell's screen-cast service refused a session for input"));
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    streamPath_ = objectPath(
        callMethod(kScreenCast, screenCastPath_, kScreenCastSession, "RecordMonitor",
                   g_variant_new("(sa{sv})", connector.c_str(), &props), "(o)", kCallTimeoutMs,
                   "GNOME Shell cannot attach the monitor " + connector + " to the input session"));
    callMethod(kRemoteDesktop, sessionPath_, kRemoteSession, "Start", nullptr, "()", kCallTimeoutMs,
               "GNOME Shell cannot start the remote-desktop session");
  } catch (...) {
    g_dbus_connection_call(sessionBus(), kRemoteDesktop, sessionPath_.c_str(), kRemoteSession,
                           "Stop", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kCallTimeoutMs, nullptr, nullptr, nullptr);
    throw;
  }
}

RemoteDesktopSession::~RemoteDesktopSession() {
  // Stopping the remote-desktop session stops the linked screen cast too.
  GVariant* reply = g_dbus_connection_call_sync(
      sessionBus(), kRemoteDesktop, sessionPath_.c_str(), kRemoteSession, "Stop", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

bool RemoteDesktopSession::notify(bool waitForReply, const char* method, const char* signature,
                                  ...) {
  va_list args;
  va_start(args, signature);
  GVariant* parameters = g_variant_new_va(signature, nullptr, &args);
  va_end(args);
  if (!waitForReply) {
    // Sent in order on the one connection and handled in order by Mutter;
    // the next call that waits reports a session that is gone.
    g_dbus_connection_call(sessionBus(), kRemoteDesktop, sessionPath_.c_str(), kRemoteSession,
                           method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kCallTimeoutMs, nullptr, nullptr, nullptr);
    return true;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      sessionBus(), kRemoteDesktop, sessionPath_.c_str(), kRemoteSession, method, parameters,
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

bool RemoteDesktopSession::motion(Point global) {
  const Point inStream = monitorStreamPoint(monitor_, global);
  return notify(false, "NotifyPointerMotionAbsolute", "(sdd)", streamPath_.c_str(), inStream.x,
                inStream.y);
}

bool RemoteDesktopSession::touchPointer() {
  return notify(true, "NotifyPointerMotionRelative", "(dd)", 0.0, 0.0);
}

bool RemoteDesktopSession::button(uint32_t evdevButton, bool pressed) {
  return notify(!pressed, "NotifyPointerButton", "(ib)", static_cast<gint32>(evdevButton),
                pressed ? TRUE : FALSE);
}

bool RemoteDesktopSession::axisDiscrete(uint32_t axis, int32_t steps) {
  return notify(true, "NotifyPointerAxisDiscrete", "(ui)", axis, steps);
}

bool RemoteDesktopSession::key(uint32_t evdevKeycode, bool pressed) {
  return notify(!pressed, "NotifyKeyboardKeycode", "(ub)", evdevKeycode, pressed ? TRUE : FALSE);
}

}  // namespace orvex::gnome
