#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"

namespace orvex {

// A snapshot of what can be captured, taken at one moment. Plain values:
// nothing in it refers back to the server.

struct RunningApplication {
  int32_t processID = 0;
  std::string applicationName;
  std::string bundleIdentifier;
};

struct CaptureDisplay {
  uint32_t displayID = 0;  // stable identifier of the monitor
  Rect frame;              // global points
};

// The stacking bands of CaptureWindow::windowLayer, the same on every
// desktop: the desktop below everything, normal windows and dialogs at 0,
// then floating panels, docks, notifications, pop-up menus and tooltips.
inline constexpr int64_t kDesktopLayer = -1000;
inline constexpr int64_t kPanelLayer = 3;
inline constexpr int64_t kDockLayer = 20;
inline constexpr int64_t kNotificationLayer = 25;
inline constexpr int64_t kPopUpLayer = 101;
inline constexpr int64_t kTooltipLayer = 102;

struct CaptureWindow {
  uint32_t windowID = 0;
  Rect frame;  // outer frame in global points, decorations included
  std::optional<std::string> title;
  std::optional<RunningApplication> owningApplication;
  int64_t windowLayer = 0;  // 0 for normal windows, negative for the desktop
  bool isOnScreen = false;
};

struct ShareableContent {
  std::vector<CaptureDisplay> displays;
  std::vector<CaptureWindow> windows;  // service order: topmost first
  std::vector<RunningApplication> applications;
};

class ShareableContentSource {
 public:
  virtual ~ShareableContentSource() = default;

  // Throws PlatformError when the screen cannot be read (for example no
  // reachable display server).
  virtual ShareableContent shareableContent(bool excludingDesktopWindows,
                                            bool onScreenWindowsOnly) = 0;
};

}  // namespace orvex
