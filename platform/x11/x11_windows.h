#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/displays.h"
#include "platform/shareable_content.h"
#include "platform/window_server.h"

namespace orvex::x11 {

class X11Connection;
struct WindowAtoms;

// Windows and displays as the X server and its window manager describe them.
//
// Windows: the clients the window manager lists in _NET_CLIENT_LIST_STACKING
// (or, lacking that, _NET_CLIENT_LIST) when an EWMH window manager runs (its
// _NET_SUPPORTING_WM_CHECK window is alive), else the mapped,
// non-override-redirect InputOutput children of the root; topmost first in
// both cases. For each window:
//   id         the client window's XID
//   title      _NET_WM_NAME (UTF-8), else WM_NAME (STRING as Latin-1,
//              COMPOUND_TEXT converted, UTF8_STRING as is); ill-formed UTF-8
//              becomes U+FFFD; absent when the window has neither
//   pid        _NET_WM_PID, else the owning client's process from the
//              X-Resource extension; absent when neither knows it
//   app name   the WM_CLASS class, else the process's name (/proc/PID/comm)
//   bundle id  the WM_CLASS instance
//   frame      the outer rectangle in root coordinates: the window with its
//              border plus _NET_FRAME_EXTENTS, or, under a window manager that
//              publishes no extents, the geometry of the frame window (the
//              window's ancestor that is a child of the root)
//   on screen  viewable and on the current desktop (_NET_WM_DESKTOP equal to
//              _NET_CURRENT_DESKTOP or 0xFFFFFFFF, or either unset)
//   layer      from _NET_WM_WINDOW_TYPE: 0 for normal windows and dialogs,
//              negative for the desktop, positive for docks, toolbars, menus,
//              notifications and other special windows
// A window that vanishes while it is read is left out. A window with no
// known process has no owning application in the snapshot (and no owner
// pid in the window-server list).
//
// Displays: one per RandR monitor (XRRGetMonitors, so also monitors made
// with `xrandr --setmonitor`); the identifier is the monitor's name atom,
// the frame its rectangle in root coordinates; the main display is the
// primary monitor, else the first. The pixel scale is 1. Without RandR the
// whole screen is one display named by the atom "screen".
//
// Coordinates are root-window pixels, which serve as points.
//
// Connects to $DISPLAY on first use and keeps the connection. All methods
// may be called from any thread; calls are serialised.
class X11WindowSource final : public ShareableContentSource,
                              public WindowServer,
                              public DisplayServices {
 public:
  X11WindowSource();
  ~X11WindowSource() override;
  X11WindowSource(const X11WindowSource&) = delete;
  X11WindowSource& operator=(const X11WindowSource&) = delete;

  // Throws PlatformError (domain "X11") when no X display can be reached or
  // the connection is lost.
  ShareableContent shareableContent(bool excludingDesktopWindows,
                                    bool onScreenWindowsOnly) override;

  // On-screen windows without desktop windows, topmost first. Absent when
  // the X display cannot be reached.
  std::optional<std::vector<WindowServerEntry>> onScreenWindowList() override;
  // Throws PlatformError ("no X display: …", "cannot open X display …").
  void ensureReachable() override;

  // width == pixelWidth == the monitor's width. Absent for an unknown display.
  std::optional<DisplayMode> currentMode(uint32_t displayID) override;
  // 0 when no display can be read.
  uint32_t mainDisplayID() override;

 private:
  // Opens the connection when there is none yet. Caller holds mutex_.
  void connect();

  std::mutex mutex_;                           // guards the two fields below
  std::unique_ptr<X11Connection> connection_;  // null until first use
  std::unique_ptr<WindowAtoms> atoms_;
};

}  // namespace orvex::x11
