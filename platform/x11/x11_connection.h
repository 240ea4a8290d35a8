#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace orvex::x11 {

// The process-wide protocol error handler (installed by X11Connection::open).
int handleXError(Display* display, XErrorEvent* event);

// One Xlib connection, closed with its owner. Opening installs (once per
// process) error handlers that never end the process: a protocol error goes
// to the X11ErrorTrap active on the calling thread, or is dropped.
class X11Connection {
 public:
  // Opens $DISPLAY. Throws PlatformError (domain "X11") naming the display
  // and why it cannot be reached.
  static std::unique_ptr<X11Connection> open();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }
  // The server went away or the stream broke. Xlib must not be used to
  // talk to it any more: its next round trip would end the process.
  bool lost() const;

 private:
  explicit X11Connection(Display* display) : display_(display) {}
  Display* display_;
};

// Catches the protocol errors of the requests made while it lives, on the
// calling thread. Windows can vanish between any two requests; a trap turns
// that into a value the caller checks instead of a fatal error.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Round-trips to the server, then tells whether any error arrived. On a
  // lost connection there is no round trip and the answer is true.
  bool syncFailed();
  // The first error's code (0 when none).
  int errorCode() const { return errorCode_; }

 private:
  friend int handleXError(Display*, XErrorEvent*);
  Display* display_;
  X11ErrorTrap* previous_;
  int errorCode_ = 0;
};

// Readable text for an X error code ("BadWindow (invalid Window parameter)").
std::string x11ErrorText(Display* display, int code);

}  // namespace orvex::x11
