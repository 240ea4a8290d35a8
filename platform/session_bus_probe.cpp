// The question that chooses between the desktops, as a module of its own:
// whether a name has an owner on the session bus, asked through libdbus
// alone, so that a start on a Wayland desktop other than GNOME maps no GLib,
// GIO or PipeWire just to learn it is not GNOME.

#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/module_abi.h"

namespace {

// The session bus's address: the one the session names, else the usual
// socket in the runtime directory. Never a bus started for the question
// (autolaunch): without a session bus there is no GNOME session either.
std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  const std::string socket = std::string(runtime) + "/bus";
  if (access(socket.c_str(), F_OK) != 0) return {};
  return "unix:path=" + socket;
}

}  // namespace

// For each of count names, whether it has an owner on the session bus
// (owned[i] 1 or 0; all 0 when the bus cannot be reached), asked on one
// connection. 0, or -1 with the failure when the module is of another ABI.
ORVEX_MODULE_ENTRY int orvex_session_bus_owners(long abi, const char* const* names, int count,
                                                int* owned, orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return -1;
  for (int i = 0; i < count; ++i) owned[i] = 0;
  const std::string address = sessionBusAddress();
  if (address.empty()) return 0;
  DBusError error;
  dbus_error_init(&error);
  // A private connection: nothing else in the process shares it, and it is
  // closed before the desktop's own services open theirs.
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
  if (bus == nullptr) {
    dbus_error_free(&error);
    return 0;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  if (dbus_bus_register(bus, &error)) {
    for (int i = 0; i < count && !dbus_error_is_set(&error); ++i) {
      owned[i] = dbus_bus_name_has_owner(bus, names[i], &error) ? 1 : 0;
    }
  }
  dbus_error_free(&error);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return 0;
}
