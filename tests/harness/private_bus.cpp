#include "tests/harness/private_bus.h"

#include <gio/gio.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvex::test {

std::string readTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string waitForBusAddress(const std::string& file, ChildProcess& script,
                              std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const std::string address = readTextFile(file);
    if (!address.empty()) return address;
    if (!script.running() || std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void* connectToBus(const std::string& address, const std::string& session) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    const std::string why = error != nullptr ? error->message : "unknown";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("cannot reach " + session + "'s bus: " + why);
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

void closeBus(void*& bus) {
  if (bus == nullptr) return;
  g_dbus_connection_close_sync(static_cast<GDBusConnection*>(bus), nullptr, nullptr);
  g_object_unref(static_cast<GDBusConnection*>(bus));
  bus = nullptr;
}

void stopSession(void*& bus, ChildProcess& script) {
  closeBus(bus);
  script.stop();
}

std::unique_ptr<ChildProcess> startSessionScript(const char* script,
                                                 const std::vector<std::string>& env,
                                                 const std::string& sessionLog) {
  ChildOptions child;
  child.argv = {"dbus-run-session", "--", "bash", "-c", script};
  child.env = env;
  child.stdoutFile = sessionLog;
  child.stderrFile = sessionLog;
  return std::make_unique<ChildProcess>(child);
}

GVariant* busCall(void* bus, const char* destination, const char* path, const char* interface,
                  const char* method, GVariant* parameters, const char* replyType,
                  std::string* why) {
  if (bus == nullptr) return nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      static_cast<GDBusConnection*>(bus), destination, path, interface, method, parameters,
      replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (error != nullptr) {
    if (why != nullptr) *why = error->message;
    g_error_free(error);
  }
  return reply;
}

bool busNameHasOwner(void* bus, const char* name) {
  if (bus == nullptr) return false;
  GVariant* owned = g_dbus_connection_call_sync(
      static_cast<GDBusConnection*>(bus), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (owned == nullptr) return false;
  gboolean has = FALSE;
  g_variant_get(owned, "(b)", &has);
  g_variant_unref(owned);
  return has != FALSE;
}

void waitUntilDead(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::string stat = readTextFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0) return;
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("a killed process lives on");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace orvex::test
