#include "platform/desktop_choice.h"

namespace orvex {

DesktopChoice chooseDesktop(const std::optional<std::string>& requested,
                            const std::optional<std::string>& waylandDisplay,
                            const std::function<SessionBusSigns()>& askBus) {
  if (requested) {
    if (*requested == "x11") return {Desktop::x11, {}};
    if (*requested == "gnome") return {Desktop::gnome, {}};
    if (*requested == "kde") return {Desktop::kde, {}};
    return {std::nullopt, "Unknown desktop: " + *requested + " (use x11, gnome or kde)"};
  }
  if (waylandDisplay && !waylandDisplay->empty()) {
    const SessionBusSigns signs = askBus();
    if (signs.mutterScreenCast) return {Desktop::gnome, {}};
    if (signs.kwin) return {Desktop::kde, {}};
  }
  return {Desktop::x11, {}};
}

const char* desktopName(Desktop desktop) {
  switch (desktop) {
    case Desktop::gnome:
      return "gnome";
    case Desktop::kde:
      return "kde";
    case Desktop::x11:
      break;
  }
  return "x11";
}

}  // namespace orvex
