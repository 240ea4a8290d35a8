// KDE Plasma on Wayland as a module: its services for either program,
// composed here. Windows and displays come from KWin's window-management
// protocol on one Wayland connection to KWin.

#include <memory>

#include "platform/desktop_module.h"
#include "platform/kde/kde_windows.h"
#include "platform/kde/kwin_connection.h"
#include "platform/platform_error.h"

namespace orvex::kde {
namespace {

struct KdeServices final : DesktopServices {
  explicit KdeServices(std::shared_ptr<KwinConnection> connection)
      : connection_(std::move(connection)), windows_(connection_) {
    content = &windows_;
    windowServer = &windows_;
    displays = &windows_;
    // KWin streams whole outputs: nothing can be left out of them.
    canExcludeApplications = false;
  }

  std::shared_ptr<KwinConnection> connection_;
  KdeWindowSource windows_;
};

}  // namespace
}  // namespace orvex::kde

ORVEX_MODULE_ENTRY orvex::DesktopServices* orvex_desktop_services(
    long abi, const orvex::DesktopRequest& /*request*/, orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  try {
    // Without the window-management grant nothing here works: its missing
    // grant is the one line to print, for every mode.
    return new orvex::kde::KdeServices(std::make_shared<orvex::kde::KwinConnection>());
  } catch (const orvex::PlatformError& error) {
    failure.description = error.description();
    return nullptr;
  }
}
