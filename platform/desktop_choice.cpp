#include "platform/desktop_choice.h"

namespace orvex {

DesktopChoice chooseDesktop(const std::optional<std::string>& requested,
                            const std::optional<std::string>& waylandDisplay,
                            const std::function<bool()>& screenCastOnBus) {
  if (requested) {
    if (*requested == "x11") return {Desktop::x11, {}};
    if (*requested == "gnome") return {Desktop::gnome, {}};
    return {std::nullopt, "Unknown desktop: " + *requested + " (use x11 or gnome)"};
  }
  if (waylandDisplay && !waylandDisplay->empty() && screenCastOnBus()) {
    return {Desktop::gnome, {}};
  }
  return {Desktop::x11, {}};
}

const char* desktopName(Desktop desktop) { return desktop == Desktop::gnome ? "gnome" : "x11"; }

}  // namespace orvex
