#include "platform/gnome/shell_records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <unordered_map>

#include "platform/display_ids.h"

namespace orvex::gnome {

namespace {

std::optional<RunningApplication> owningApplication(const ShellWindow& w) {
  if (w.pid <= 0) return std::nullopt;
  RunningApplication app;
  app.processID = w.pid;
  app.applicationName = w.app.empty() ? w.wmClass : w.app;
  app.bundleIdentifier = !w.gtkAppId.empty() ? w.gtkAppId : w.wmClass;
  return app;
}

int roundToInt(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

uint32_t windowIdFor(uint64_t mutterId) {
  if (mutterId <= 0xFFFFFFFFull) return static_cast<uint32_t>(mutterId);
  return static_cast<uint32_t>(mutterId >> 32) ^ static_cast<uint32_t>(mutterId);
}

uint32_t displayIdFor(const ShellMonitor& monitor) {
  return stableDisplayId(monitor.connector.empty() ? "monitor-" + std::to_string(monitor.index)
                                                   : monitor.connector);
}

int64_t layerForType(const std::string& type) {
  static const std::unordered_map<std::string, int64_t> layers = {
      {"normal", 0},
      {"dialog", 0},
      {"modal_dialog", 0},
      {"desktop", kDesktopLayer},
      {"dock", kDockLayer},
      {"toolbar", kPanelLayer},
      {"menu", kPanelLayer},
      {"utility", kPanelLayer},
      {"splashscreen", kNotificationLayer},
      {"notification", kNotificationLayer},
      {"dropdown_menu", kPopUpLayer},
      {"popup_menu", kPopUpLayer},
      {"combo", kPopUpLayer},
      {"tooltip", kTooltipLayer},
      {"dnd", kTooltipLayer},
  };
  const auto found = layers.find(type);
  return found != layers.end() ? found->second : kPopUpLayer;
}

bool isOnScreen(const ShellWindow& window) {
  return !window.minimized && !window.hidden && window.onActiveWorkspace && !window.frame.isEmpty();
}

ShareableContent shareableContentFrom(const std::vector<ShellWindow>& windows,
                                      const std::vector<ShellMonitor>& monitors,
                                      bool excludingDesktopWindows, bool onScreenWindowsOnly) {
  ShareableContent content;
  for (const ShellMonitor& m : monitors) content.displays.push_back({displayIdFor(m), m.geometry});
  std::set<uint32_t> seenIds;
  std::set<int32_t> seenPids;
  for (const ShellWindow& w : windows) {
    const int64_t layer = layerForType(w.type);
    if (excludingDesktopWindows && layer < 0) continue;
    const bool onScreen = isOnScreen(w);
    if (onScreenWindowsOnly && !onScreen) continue;
    const uint32_t id = windowIdFor(w.id);
    if (!seenIds.insert(id).second) continue;
    CaptureWindow window;
    window.windowID = id;
    window.frame = w.frame;
    if (!w.title.empty()) window.title = w.title;
    window.owningApplication = owningApplication(w);
    window.windowLayer = layer;
    window.isOnScreen = onScreen;
    content.windows.push_back(window);
    if (window.owningApplication && seenPids.insert(w.pid).second) {
      content.applications.push_back(*window.owningApplication);
    }
  }
  return content;
}

std::vector<WindowServerEntry> windowServerEntriesFrom(const std::vector<ShellWindow>& windows) {
  std::vector<WindowServerEntry> entries;
  std::set<uint32_t> seenIds;
  for (const ShellWindow& w : windows) {
    if (!isOnScreen(w) || layerForType(w.type) < 0) continue;
    const uint32_t id = windowIdFor(w.id);
    if (!seenIds.insert(id).second) continue;
    WindowServerEntry entry;
    entry.number = id;
    if (w.pid > 0) entry.ownerPID = w.pid;
    const std::optional<RunningApplication> app = owningApplication(w);
    if (app) entry.ownerName = app->applicationName;
    if (!w.title.empty()) entry.name = w.title;
    entry.bounds = WindowServerBounds{w.frame.x, w.frame.y, w.frame.width, w.frame.height};
    entries.push_back(entry);
  }
  return entries;
}

std::optional<ShellWindow> findShellWindow(const std::vector<ShellWindow>& windows, uint32_t id) {
  const auto found = std::find_if(windows.begin(), windows.end(),
                                  [&](const ShellWindow& w) { return windowIdFor(w.id) == id; });
  if (found == windows.end()) return std::nullopt;
  return *found;
}

Point monitorStreamPoint(const ShellMonitor& monitor, Point global) {
  return {(global.x - monitor.geometry.minX()) * monitor.pixelScale,
          (global.y - monitor.geometry.minY()) * monitor.pixelScale};
}

namespace {

bool contains(const Rect& r, Point p) {
  return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

// The point of the monitors nearest to p: p itself when one holds it.
Point onMonitors(Point p, const std::vector<ShellMonitor>& monitors) {
  std::optional<Point> nearest;
  double best = 0;
  for (const ShellMonitor& m : monitors) {
    const Rect& r = m.geometry;
    if (r.width <= 0 || r.height <= 0) continue;
    if (contains(r, p)) return p;
    const Point q{std::clamp(p.x, r.minX(), r.maxX() - 1), std::clamp(p.y, r.minY(), r.maxY() - 1)};
    const double d = std::hypot(q.x - p.x, q.y - p.y);
    if (!nearest || d < best) {
      nearest = q;
      best = d;
    }
  }
  return nearest.value_or(p);
}

}  // namespace

std::vector<Point> motionPoints(std::optional<Point> from, Point to,
                                const std::vector<ShellMonitor>& monitors) {
  const Point target = onMonitors(to, monitors);
  std::vector<Point> points;
  if (from) {
    for (const ShellMonitor& m : monitors) {
      if (!contains(m.geometry, *from)) continue;
      Point p = *from;
      const bool onLeftEdge = p.x == m.geometry.minX();
      const bool onTopEdge = p.y == m.geometry.minY();
      if (onLeftEdge && target.x > p.x && target.y != p.y) {
        p.x += std::min(1.0, target.x - p.x);
        points.push_back(p);
      }
      if (onTopEdge && target.y > p.y && target.x != p.x) {
        p.y += std::min(1.0, target.y - p.y);
        points.push_back(p);
      }
      break;
    }
  }
  points.push_back(target);
  return points;
}

PixelRect frameInBuffer(const std::optional<PixelRect>& cropRegion, int bufferWidth,
                        int bufferHeight, const Rect& windowBuffer, const Rect& frame) {
  const PixelRect region = cropRegion ? *cropRegion : PixelRect{0, 0, bufferWidth, bufferHeight};
  if (region.isEmpty() || windowBuffer.isEmpty()) return {};
  // Pixels per logical pixel: 1 on an unscaled monitor, 2 on a doubled one.
  const double sx = region.width / windowBuffer.width;
  const double sy = region.height / windowBuffer.height;
  const int left = region.x + roundToInt((frame.x - windowBuffer.x) * sx);
  const int top = region.y + roundToInt((frame.y - windowBuffer.y) * sy);
  const int right = left + roundToInt(frame.width * sx);
  const int bottom = top + roundToInt(frame.height * sy);
  const int x0 = std::max({left, region.x, 0});
  const int y0 = std::max({top, region.y, 0});
  const int x1 = std::min({right, region.x + region.width, bufferWidth});
  const int y1 = std::min({bottom, region.y + region.height, bufferHeight});
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace orvex::gnome
