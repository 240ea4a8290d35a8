#include "sck-mjpeg/window_rows.h"

#include <cmath>
#include <cstdint>

#include "common/numbers.h"

namespace orvex::sck {

namespace {

constexpr double kMinimumSide = 60;

}  // namespace

JsonValue toJson(const WindowRow& row) {
  return JsonObject{
      {"id", row.id}, {"pid", row.pid}, {"app", row.app},     {"title", row.title},
      {"x", row.x},   {"y", row.y},     {"width", row.width}, {"height", row.height},
  };
}

std::vector<WindowRow> visibleRows(const ShareableContent& content) {
  std::vector<WindowRow> rows;
  for (const CaptureWindow& window : content.windows) {
    const std::string app =
        window.owningApplication ? window.owningApplication->applicationName : std::string();
    const std::string title = window.title.value_or(std::string());
    if (app.empty() && title.empty()) continue;
    // The unrounded size decides here: 59.6 points is too small.
    const double width = std::fabs(window.frame.width);
    const double height = std::fabs(window.frame.height);
    if (width < kMinimumSide || height < kMinimumSide) continue;
    rows.push_back(WindowRow{
        .id = window.windowID,
        .pid = window.owningApplication ? window.owningApplication->processID : 0,
        .app = app,
        .title = title,
        .x = roundHalfAway(window.frame.minX()),
        .y = roundHalfAway(window.frame.minY()),
        .width = roundHalfAway(width),
        .height = roundHalfAway(height),
    });
  }
  return rows;
}

std::vector<WindowRow> cgWindowRows(WindowServer& server) {
  std::vector<WindowRow> rows;
  const auto list = server.onScreenWindowList();
  if (!list) return rows;
  for (const WindowServerEntry& entry : *list) {
    if (!entry.number || !entry.ownerPID || !entry.bounds) continue;
    const std::string app = entry.ownerName.value_or(std::string());
    const std::string title = entry.name.value_or(std::string());
    const WindowServerBounds& bounds = *entry.bounds;
    const int64_t x = roundHalfAway(bounds.x.value_or(0));
    const int64_t y = roundHalfAway(bounds.y.value_or(0));
    const int64_t width = roundHalfAway(bounds.width.value_or(0));
    const int64_t height = roundHalfAway(bounds.height.value_or(0));
    if (app.empty() && title.empty()) continue;
    // Here the rounded size decides: 59.6 points counts as 60.
    if (width < kMinimumSide || height < kMinimumSide) continue;
    rows.push_back(WindowRow{
        .id = *entry.number,
        .pid = *entry.ownerPID,
        .app = app,
        .title = title,
        .x = x,
        .y = y,
        .width = width,
        .height = height,
    });
  }
  return rows;
}

}  // namespace orvex::sck
