#include "platform/x11/x11_connection.h"

#include <X11/Xlib-xcb.h>

#include <cstdlib>
#include <mutex>

#include "platform/platform_error.h"

namespace orvex::x11 {

namespace {

thread_local X11ErrorTrap* activeTrap = nullptr;

bool connectionLost(Display* display) {
  return xcb_connection_has_error(XGetXCBConnection(display)) != 0;
}

int handleXIOError(Display*) {
  // Xlib exits after this handler returns; the connection is gone and
  // nothing can be read from it any more. Backends that must survive a lost
  // connection watch their own connection (see the capture thread).
  return 0;
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(handleXError);
    XSetIOErrorHandler(handleXIOError);
  });
}

}  // namespace

int handleXError(Display* display, XErrorEvent* event) {
  X11ErrorTrap* trap = activeTrap;
  if (trap != nullptr && trap->display_ == display && trap->errorCode_ == 0) {
    trap->errorCode_ = event->error_code;
  }
  return 0;
}

std::unique_ptr<X11Connection> X11Connection::open() {
  installHandlers();
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    throw PlatformError("X11", 1, "no X display: the DISPLAY environment variable is not set");
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    throw PlatformError("X11", 2, std::string("cannot open X display \"") + name + "\"");
  }
  return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::~X11Connection() {
  // Closing syncs first, and a sync on a lost connection ends the process.
  // One round trip through XCB finds out whether the server is still there;
  // when it is not, the little left allocated goes with the process.
  xcb_connection_t* c = XGetXCBConnection(display_);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!lost()) XCloseDisplay(display_);
}

bool X11Connection::lost() const { return connectionLost(display_); }

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), previous_(activeTrap) {
  activeTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
  if (!connectionLost(display_)) XSync(display_, False);
  activeTrap = previous_;
}

bool X11ErrorTrap::syncFailed() {
  if (connectionLost(display_)) return true;
  XSync(display_, False);
  return errorCode_ != 0;
}

std::string x11ErrorText(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

}  // namespace orvex::x11
