// KDE Plasma on Wayland as a module: its services for either program,
// composed here. Windows and displays come from KWin's window-management
// protocol on one Wayland connection to KWin.

#include <dlfcn.h>

#include <memory>
#include <string>

#include "common/loadable_module.h"
#include "platform/desktop_module.h"
#include "platform/kde/kde_capture.h"
#include "platform/kde/kde_input.h"
#include "platform/kde/kde_input_listening.h"
#include "platform/kde/kde_windows.h"
#include "platform/kde/kwin_connection.h"
#include "platform/platform_error.h"

namespace orvex::kde {
namespace {

// The event log's pointer: its KWin script needs GIO, which only it maps.
constexpr ModuleSpec kKwinPointerModule{"kwin-pointer", "The KDE event log's pointer", "orvex-kde"};

// The clipboard keeper lies beside this module, in a build tree and once
// installed.
std::string keeperPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&keeperPath), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return path + "orvex-kde-clipboard-keeper";
}

struct KdeServices final : DesktopServices {
  KdeServices(std::shared_ptr<KwinConnection> connection, const DesktopRequest& request)
      : connection_(std::move(connection)),
        windows_(connection_),
        capture_(windows_, *request.scalers),
        input_(windows_, keeperPath()) {
    content = &windows_;
    capture = &capture_;
    windowServer = &windows_;
    displays = &windows_;
    // Fake input on the same connection; whatever it holds is given back
    // when these services go.
    input = &input_;
    // KWin streams whole outputs: nothing can be left out of them.
    canExcludeApplications = false;
    // The pointer comes from a KWin script of ours, loaded only for a log
    // to write. Buttons, keys and wheel cannot be observed at all: said
    // once, never made up.
    if (request.mainLoop != nullptr && request.eventLog) {
      pointer_.reset(fromModule<PointerState>(kKwinPointerModule, "orvex_kwin_pointer"));
      pointer = pointer_.get();
    }
    buttonsNotLogged = kButtonsNotLogged;
    keysNotLogged = kKeysNotLogged;
  }

  std::shared_ptr<KwinConnection> connection_;
  KdeWindowSource windows_;
  KdeCaptureService capture_;
  KdeInputService input_;
  std::unique_ptr<PointerState> pointer_;
};

}  // namespace
}  // namespace orvex::kde

ORVEX_MODULE_ENTRY orvex::DesktopServices* orvex_desktop_services(
    long abi, const orvex::DesktopRequest& request, orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  try {
    // Without the window-management grant nothing here works: its missing
    // grant is the one line to print, for every mode.
    return new orvex::kde::KdeServices(std::make_shared<orvex::kde::KwinConnection>(), request);
  } catch (const orvex::PlatformError& error) {
    failure.description = error.description();
    return nullptr;
  } catch (const orvex::ModuleError& error) {
    failure.description = error.what();
    return nullptr;
  }
}
