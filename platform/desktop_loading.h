#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_choice.h"
#include "platform/desktop_module.h"

namespace orvex {

// The desktop for this run (see chooseDesktop): requested, or from
// WAYLAND_DISPLAY and, only when that is set, one question to the session
// bus through the bus-probe module (libdbus alone). Throws PlatformError
// when the probe is needed and cannot be loaded.
DesktopChoice chooseSessionDesktop(const std::optional<std::string>& requested);

// The chosen desktop's services, from its module (x11.so, gnome.so, kde.so).
// Throws PlatformError with one line naming the desktop and the file or
// package when the module is missing or cannot be loaded, or with the
// module's own description of why it made nothing; the other desktop is
// never tried instead.
std::unique_ptr<DesktopServices> loadDesktopServices(Desktop desktop,
                                                     const DesktopRequest& request);

}  // namespace orvex
