// The X11 desktop as a module: its services for either program, composed
// here. Every source connects to the X server only when first used, so
// --list and --control open no more than they need.

#include <memory>

#include "platform/desktop_module.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_input_listening.h"
#include "platform/x11/x11_windows.h"

namespace orvex::x11 {
namespace {

struct X11Services final : DesktopServices {
  explicit X11Services(const DesktopRequest& request) : capture_(*request.scalers) {
    // One connection-lazy source serves the snapshot, the window-server list
    // and the displays.
    content = &windows_;
    windowServer = &windows_;
    displays = &windows_;
    // Each stream opens its own X connection when it starts.
    capture = &capture_;
    // Control posts through XTEST on a connection of its own, opened on the
    // first event; whatever it holds is given back when these services go.
    input = &input_;
    // The input watcher's sources each connect only when first used.
    if (request.mainLoop != nullptr) {
      pointer_ = std::make_unique<X11PointerState>();
      eventTap_ = std::make_unique<X11EventTap>(*request.mainLoop);
      pointer = pointer_.get();
      eventTap = eventTap_.get();
    }
  }

  X11WindowSource windows_;
  X11CaptureService capture_;
  X11InputService input_;
  std::unique_ptr<X11PointerState> pointer_;
  std::unique_ptr<X11EventTap> eventTap_;
};

}  // namespace
}  // namespace orvex::x11

ORVEX_MODULE_ENTRY orvex::DesktopServices* orvex_desktop_services(
    long abi, const orvex::DesktopRequest& request, orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  return new orvex::x11::X11Services(request);
}
