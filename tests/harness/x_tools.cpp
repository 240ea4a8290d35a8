#include "tests/harness/x_tools.h"

#include <regex>
#include <sstream>
#include <stdexcept>

namespace orvex::test {

namespace {

long fieldValue(const std::string& text, const std::string& label) {
  std::smatch match;
  std::regex pattern(label + R"(:\s*(-?\d+))");
  if (!std::regex_search(text, match, pattern)) {
    throw std::runtime_error("xwininfo output lacks \"" + label + "\": " + text);
  }
  return std::stol(match[1]);
}

}  // namespace

CommandResult runTool(const XvfbServer& server, const std::vector<std::string>& argv,
                      std::string_view stdinText, Millis timeout) {
  return runCommand(argv, server.environment(), stdinText, timeout);
}

XwininfoReading xwininfo(const XvfbServer& server, unsigned long window) {
  CommandResult r = runTool(server, {"xwininfo", "-id", std::to_string(window)});
  if (!r.status.success()) throw std::runtime_error("xwininfo failed: " + r.err);
  XwininfoReading reading;
  reading.inside.x = fieldValue(r.out, "Absolute upper-left X");
  reading.inside.y = fieldValue(r.out, "Absolute upper-left Y");
  reading.inside.width = fieldValue(r.out, "Width");
  reading.inside.height = fieldValue(r.out, "Height");
  reading.border = fieldValue(r.out, "Border width");
  reading.viewable = r.out.find("Map State: IsViewable") != std::string::npos;
  return reading;
}

std::optional<std::array<long, 4>> xpropFrameExtents(const XvfbServer& server,
                                                     unsigned long window) {
  CommandResult r = runTool(server, {"xprop", "-id", std::to_string(window), "_NET_FRAME_EXTENTS"});
  std::smatch match;
  std::regex pattern(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))");
  if (!r.status.success() || !std::regex_search(r.out, match, pattern)) return std::nullopt;
  return std::array<long, 4>{std::stol(match[1]), std::stol(match[2]), std::stol(match[3]),
                             std::stol(match[4])};
}

ToolRect toolOuterFrame(const XvfbServer& server, unsigned long window) {
  XwininfoReading w = xwininfo(server, window);
  ToolRect outer{w.inside.x - w.border, w.inside.y - w.border, w.inside.width + 2 * w.border,
                 w.inside.height + 2 * w.border};
  if (auto e = xpropFrameExtents(server, window)) {
    outer.x -= (*e)[0];
    outer.y -= (*e)[2];
    outer.width += (*e)[0] + (*e)[1];
    outer.height += (*e)[2] + (*e)[3];
  }
  return outer;
}

std::vector<ToolMonitor> xrandrMonitors(const XvfbServer& server) {
  CommandResult r = runTool(server, {"xrandr", "--listmonitors"});
  if (!r.status.success()) throw std::runtime_error("xrandr failed: " + r.err);
  // " 0: *left 640/170x800/210+0+0  output"
  std::regex pattern(R"(^\s*\d+:\s*([+*]*)(\S+)\s+(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+))");
  std::vector<ToolMonitor> monitors;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, pattern)) continue;
    ToolMonitor monitor;
    monitor.primary = m[1].str().find('*') != std::string::npos;
    monitor.name = m[2];
    monitor.frame = {std::stol(m[5]), std::stol(m[6]), std::stol(m[3]), std::stol(m[4])};
    monitors.push_back(monitor);
  }
  return monitors;
}

}  // namespace orvex::test
