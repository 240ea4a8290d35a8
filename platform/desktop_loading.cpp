#include "platform/desktop_loading.h"

#include <cstdlib>

#include "common/loadable_module.h"
#include "platform/platform_error.h"

namespace orvex {

namespace {

constexpr ModuleSpec kX11Module{"x11", "The X11 backend", "orvex"};
constexpr ModuleSpec kGnomeModule{"gnome", "The GNOME backend", "orvex-gnome"};
constexpr ModuleSpec kBusProbeModule{"bus-probe", "The session bus probe", "orvex"};

PlatformError asPlatformError(const ModuleError& error) {
  return PlatformError("Module", 0, error.what());
}

bool screenCastOnSessionBus() {
  using Entry = int (*)(long abi, const char* name, ModuleFailure& failure);
  const auto entry =
      reinterpret_cast<Entry>(moduleEntryPoint(kBusProbeModule, "orvex_session_bus_has_owner"));
  ModuleFailure failure;
  const int owned = entry(kModuleAbi, "org.gnome.Mutter.ScreenCast", failure);
  if (owned < 0) throw moduleFailure(kBusProbeModule, failure);
  return owned == 1;
}

}  // namespace

DesktopChoice chooseSessionDesktop(const std::optional<std::string>& requested) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  try {
    return chooseDesktop(requested,
                         wayland != nullptr ? std::optional<std::string>(wayland) : std::nullopt,
                         screenCastOnSessionBus);
  } catch (const ModuleError& error) {
    throw asPlatformError(error);
  }
}

std::unique_ptr<DesktopServices> loadDesktopServices(Desktop desktop,
                                                     const DesktopRequest& request) {
  const ModuleSpec& spec = desktop == Desktop::gnome ? kGnomeModule : kX11Module;
  try {
    const auto entry =
        reinterpret_cast<DesktopEntryPoint>(moduleEntryPoint(spec, kDesktopEntryPoint));
    ModuleFailure failure;
    std::unique_ptr<DesktopServices> services(entry(kModuleAbi, request, failure));
    if (!services) throw moduleFailure(spec, failure);
    return services;
  } catch (const ModuleError& error) {
    throw asPlatformError(error);
  }
}

}  // namespace orvex
