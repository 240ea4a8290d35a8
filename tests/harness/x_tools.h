#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/xvfb_server.h"

// What the standard X tools (xwininfo, xprop, xdotool, xrandr), which no
// one here wrote, report about a server: the independent readings the
// tests compare the programs against.
namespace orvex::test {

// Runs a tool against the server (DISPLAY set for it alone).
CommandResult runTool(const XvfbServer& server, const std::vector<std::string>& argv,
                      std::string_view stdinText = {}, Millis timeout = Millis(30000));

struct ToolRect {
  long x = 0;
  long y = 0;
  long width = 0;
  long height = 0;
  bool operator==(const ToolRect&) const = default;
};

// The window's rectangle as xwininfo gives it: absolute position of its
// inside and its inside size, with its border width.
struct XwininfoReading {
  ToolRect inside;
  long border = 0;
  bool viewable = false;
};
XwininfoReading xwininfo(const XvfbServer& server, unsigned long window);

// _NET_FRAME_EXTENTS (left, right, top, bottom) as xprop reads it.
std::optional<std::array<long, 4>> xpropFrameExtents(const XvfbServer& server,
                                                     unsigned long window);

// The outer frame from those two readings: the window with its border and
// the window manager's frame.
ToolRect toolOuterFrame(const XvfbServer& server, unsigned long window);

// The monitors xrandr --listmonitors reports, in its order.
struct ToolMonitor {
  std::string name;
  ToolRect frame;
  bool primary = false;
};
std::vector<ToolMonitor> xrandrMonitors(const XvfbServer& server);

}  // namespace orvex::test
