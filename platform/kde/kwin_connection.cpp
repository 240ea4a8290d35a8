#include "platform/kde/kwin_connection.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform_error.h"

namespace orvex::kde {

namespace {

constexpr const char* kPrivilegedGlobals[] = {kWindowManagementGlobal, kFakeInputGlobal,
                                              kScreencastGlobal};

std::string chosenDisplay(const std::string& given) {
  if (!given.empty()) return given;
  const char* named = std::getenv("WAYLAND_DISPLAY");
  return named != nullptr && *named != '\0' ? named : "wayland-0";
}

}  // namespace

std::string notGrantedMessage(const std::string& what) {
  return "KWin does not grant this program " + what + ": install the grants with " +
         kGrantInstallCommand;
}

KwinConnection::KwinConnection(const std::string& displayName)
    : displayName_(chosenDisplay(displayName)) {
  display_ = wl_display_connect(displayName_.c_str());
  if (display_ == nullptr) {
    throw PlatformError(
        kDomain, kNoConnection,
        "cannot connect to KWin's Wayland display " + displayName_ + ": " + std::strerror(errno));
  }
  registry_ = wl_display_get_registry(display_);
  static const wl_registry_listener listener = {onGlobal, onGlobalRemove};
  wl_registry_add_listener(registry_, &listener, this);
  if (wl_display_roundtrip(display_) < 0) {
    const int error = wl_display_get_error(display_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    throw PlatformError(
        kDomain, kNoConnection,
        "cannot connect to KWin's Wayland display " + displayName_ + ": " + std::strerror(error));
  }
}

KwinConnection::~KwinConnection() {
  wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

void KwinConnection::onGlobal(void* data, wl_registry*, uint32_t name, const char* interface,
                              uint32_t version) {
  static_cast<KwinConnection*>(data)->globals_.push_back({name, interface, version});
}

void KwinConnection::onGlobalRemove(void* data, wl_registry*, uint32_t name) {
  auto& globals = static_cast<KwinConnection*>(data)->globals_;
  std::erase_if(globals, [name](const WaylandGlobal& g) { return g.name == name; });
}

std::vector<WaylandGlobal> KwinConnection::globals(std::string_view interface) const {
  std::vector<WaylandGlobal> found;
  for (const WaylandGlobal& g : globals_) {
    if (g.interface == interface) found.push_back(g);
  }
  return found;
}

std::optional<uint32_t> KwinConnection::version(std::string_view interface) const {
  for (const WaylandGlobal& g : globals_) {
    if (g.interface == interface) return g.version;
  }
  return std::nullopt;
}

void* KwinConnection::bind(const wl_interface& interface, uint32_t maxVersion) {
  for (const WaylandGlobal& g : globals_) {
    if (g.interface == interface.name) return bind(g, interface, maxVersion);
  }
  return nullptr;
}

void* KwinConnection::bind(const WaylandGlobal& global, const wl_interface& interface,
                           uint32_t maxVersion) {
  const uint32_t version =
      std::min({global.version, maxVersion, static_cast<uint32_t>(interface.version)});
  return wl_registry_bind(registry_, global.name, &interface, version);
}

std::vector<std::string> KwinConnection::missingPrivileged() const {
  std::vector<std::string> missing;
  for (const char* name : kPrivilegedGlobals) {
    if (!version(name)) missing.emplace_back(name);
  }
  return missing;
}

void KwinConnection::throwLost() const {
  const int error = wl_display_get_error(display_);
  std::string cause = kKwinGoneCause;
  if (error == EPROTO) {
    cause = "KWin closed the connection over a protocol error";
  }
  throw PlatformError(kDomain, kConnectionLost, cause);
}

void KwinConnection::roundtrip() {
  if (wl_display_roundtrip(display_) < 0) throwLost();
}

void KwinConnection::dispatchPending() {
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) throwLost();
  if (wl_display_prepare_read(display_) == 0) {
    // Reads only what is there: the socket is not waited on.
    if (wl_display_read_events(display_) < 0) throwLost();
  }
  if (wl_display_dispatch_pending(display_) < 0) throwLost();
}

}  // namespace orvex::kde
