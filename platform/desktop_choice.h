#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvex {

// Which desktop's services a program uses.
enum class Desktop { x11, gnome, kde };

struct DesktopChoice {
  std::optional<Desktop> desktop;  // absent when the request cannot be met
  std::string error;               // why, when desktop is absent
};

// What the session bus says about the Wayland desktop that runs.
struct SessionBusSigns {
  bool mutterScreenCast = false;  // org.gnome.Mutter.ScreenCast has an owner
  bool kwin = false;              // org.kde.KWin has an owner
};

// The backend for this run:
// - "--desktop x11|gnome|kde" when given (any other value is an error);
// - otherwise, when a Wayland display is named (WAYLAND_DISPLAY set and not
//   empty), the session bus is asked once (askBus): GNOME when Mutter's
//   screen cast is there, else KDE when KWin is;
// - otherwise X11, which also serves the Xwayland clients of other Wayland
//   desktops.
// A requested backend is never swapped for another: whether it can start
// is its own affair.
DesktopChoice chooseDesktop(const std::optional<std::string>& requested,
                            const std::optional<std::string>& waylandDisplay,
                            const std::function<SessionBusSigns()>& askBus);

const char* desktopName(Desktop desktop);

}  // namespace orvex
