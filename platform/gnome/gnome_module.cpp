// GNOME Shell on Wayland as a module: its services for either program,
// composed here. Windows, displays, the pointer and input events come from
// the orvex GNOME Shell extension, pictures from Mutter's screen cast
// through PipeWire, control from Mutter's remote-desktop service.

#include <memory>
#include <string>

#include "platform/desktop_module.h"
#include "platform/gnome/gnome_capture.h"
#include "platform/gnome/gnome_input.h"
#include "platform/gnome/gnome_input_listening.h"
#include "platform/gnome/gnome_windows.h"
#include "platform/gnome/session_bus.h"
#include "platform/platform_error.h"

namespace orvex::gnome {
namespace {

struct GnomeServices final : DesktopServices {
  explicit GnomeServices(const DesktopRequest& request)
      : capture_(windows_, *request.scalers), input_(windows_) {
    content = &windows_;
    windowServer = &windows_;
    displays = &windows_;
    capture = &capture_;
    // One remote-desktop session per action; whatever it holds is given
    // back when these services go.
    input = &input_;
    // Mutter's streams cannot leave windows out of a monitor or an area.
    canExcludeApplications = false;
    // Each sample is a round trip to the shell: without a log to write,
    // nobody samples, and the shell collects no events for us.
    if (request.mainLoop != nullptr && request.eventLog) {
      pointer_ = std::make_unique<GnomePointerState>(windows_);
      eventTap_ = std::make_unique<GnomeEventTap>(windows_);
      pointer = pointer_.get();
      eventTap = eventTap_.get();
    }
    // The extension may be older than the input watch.
    keysNotLogged =
        "keys not logged: the orvex GNOME Shell extension does not report them; reinstall it "
        "with " +
        std::string(kExtensionInstallCommand) + " and log in again";
  }

  GnomeWindowSource windows_;
  GnomeCaptureService capture_;
  GnomeInputService input_;
  std::unique_ptr<GnomePointerState> pointer_;
  std::unique_ptr<GnomeEventTap> eventTap_;
};

}  // namespace
}  // namespace orvex::gnome

ORVEX_MODULE_ENTRY orvex::DesktopServices* orvex_desktop_services(
    long abi, const orvex::DesktopRequest& request, orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  try {
    // The session bus first: without it nothing here works, and its
    // failure is the one line to print. GDBus starts its thread here, so
    // the program has blocked the stop signals where it wants them.
    orvex::gnome::sessionBus();
    return new orvex::gnome::GnomeServices(request);
  } catch (const orvex::PlatformError& error) {
    failure.description = error.description();
    return nullptr;
  }
}
