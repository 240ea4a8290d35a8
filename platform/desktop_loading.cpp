#include "platform/desktop_loading.h"

#include <cstdlib>

#include "common/loadable_module.h"
#include "platform/platform_error.h"

namespace orvex {

namespace {

constexpr ModuleSpec kX11Module{"x11", "The X11 backend", "orvex"};
constexpr ModuleSpec kGnomeModule{"gnome", "The GNOME backend", "orvex-gnome"};
constexpr ModuleSpec kKdeModule{"kde", "The KDE backend", "orvex-kde"};
constexpr ModuleSpec kBusProbeModule{"bus-probe", "The session bus probe", "orvex"};

PlatformError asPlatformError(const ModuleError& error) {
  return PlatformError("Module", 0, error.what());
}

SessionBusSigns askSessionBus() {
  using Entry =
      int (*)(long abi, const char* const* names, int count, int* owned, ModuleFailure& failure);
  const auto entry =
      reinterpret_cast<Entry>(moduleEntryPoint(kBusProbeModule, "orvex_session_bus_owners"));
  const char* const names[] = {"org.gnome.Mutter.ScreenCast", "org.kde.KWin"};
  int owned[2] = {0, 0};
  ModuleFailure failure;
  if (entry(kModuleAbi, names, 2, owned, failure) < 0)
    throw moduleFailure(kBusProbeModule, failure);
  return SessionBusSigns{owned[0] == 1, owned[1] == 1};
}

const ModuleSpec& moduleOf(Desktop desktop) {
  switch (desktop) {
    case Desktop::gnome:
      return kGnomeModule;
    case Desktop::kde:
      return kKdeModule;
    case Desktop::x11:
      break;
  }
  return kX11Module;
}

}  // namespace

DesktopChoice chooseSessionDesktop(const std::optional<std::string>& requested) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  try {
    return chooseDesktop(requested,
                         wayland != nullptr ? std::optional<std::string>(wayland) : std::nullopt,
                         askSessionBus);
  } catch (const ModuleError& error) {
    throw asPlatformError(error);
  }
}

std::unique_ptr<DesktopServices> loadDesktopServices(Desktop desktop,
                                                     const DesktopRequest& request) {
  const ModuleSpec& spec = moduleOf(desktop);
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
