#include "platform/gnome/session_bus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "platform/platform_error.h"

namespace orvex::gnome {

void VariantDeleter::operator()(GVariant* v) const {
  if (v != nullptr) g_variant_unref(v);
}

std::string takeErrorText(GError* error) {
  if (error == nullptr) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

namespace {

// Whether a session bus is named: its address, or the runtime directory's
// socket. Without one GLib would start a bus of its own (dbus-launch).
bool sessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat socket {};
  return runtime != nullptr && ::stat((std::string(runtime) + "/bus").c_str(), &socket) == 0;
}

}  // namespace

GDBusConnection* sessionBus() {
  static std::mutex mutex;
  static GDBusConnection* connection = nullptr;  // kept for the life of the process
  std::lock_guard lock(mutex);
  if (connection != nullptr) return connection;
  if (!sessionBusKnown()) {
    throw PlatformError(kDomain, kNoSessionBus,
                        "GNOME desktop: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
  }
  GError* error = nullptr;
  connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    throw PlatformError(
        kDomain, kNoSessionBus,
        "GNOME desktop: cannot connect to the session bus: " + takeErrorText(error));
  }
  // Our own end: a lost bus must reach the streams as an error, not as
  // GLib's exit of the whole process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

bool sessionBusHasName(const std::string& name) {
  GDBusConnection* bus = nullptr;
  try {
    bus = sessionBus();
  } catch (const PlatformError&) {
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

std::optional<std::string> sessionBusNameOwner(const std::string& name) {
  GDBusConnection* bus = nullptr;
  try {
    bus = sessionBus();
  } catch (const PlatformError&) {
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string unique = owner != nullptr ? owner : "";
  g_variant_unref(reply);
  if (unique.empty()) return std::nullopt;
  return unique;
}

VariantRef callMethod(const std::string& destination, const std::string& path,
                      const std::string& interface, const std::string& method, GVariant* parameters,
                      const std::string& replyType, int timeoutMs, const std::string& what) {
  GDBusConnection* bus = sessionBus();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters,
      replyType.empty() ? nullptr : G_VARIANT_TYPE(replyType.c_str()), G_DBUS_CALL_FLAGS_NONE,
      timeoutMs, nullptr, &error);
  if (reply == nullptr) {
    std::string name;
    if (error != nullptr && g_dbus_error_is_remote_error(error)) {
      gchar* remote = g_dbus_error_get_remote_error(error);
      name = remote != nullptr ? remote : "";
      g_free(remote);
    }
    const std::string text = takeErrorText(error);
    throw PlatformError(kDomain, isNameMissingError(name) ? kNameMissing : kCallFailed,
                        what + ": " + text);
  }
  return VariantRef(reply);
}

bool isNameMissingError(const std::string& dbusErrorName) {
  return dbusErrorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         dbusErrorName == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

}  // namespace orvex::gnome
