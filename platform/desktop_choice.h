#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvex {

// Which desktop's services a program uses.
enum class Desktop { x11, gnome };

struct DesktopChoice {
  std::optional<Desktop> desktop;  // absent when the request cannot be met
  std::string error;               // why, when desktop is absent
};

// The backend for this run:
// - "--desktop x11|gnome" when given (any other value is an error);
// - otherwise GNOME when a Wayland display is named (WAYLAND_DISPLAY set and
//   not empty) and the session bus has Mutter's screen-cast service (asked
//   only then, through screenCastOnBus);
// - otherwise X11, which also serves the Xwayland clients of other Wayland
//   desktops.
// A requested backend is never swapped for another: whether it can start
// is its own affair.
DesktopChoice chooseDesktop(const std::optional<std::string>& requested,
                            const std::optional<std::string>& waylandDisplay,
                            const std::function<bool()>& screenCastOnBus);

const char* desktopName(Desktop desktop);

}  // namespace orvex
