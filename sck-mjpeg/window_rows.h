#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "platform/shareable_content.h"
#include "platform/window_server.h"

namespace orvex::sck {

// One window the tool can act on. Geometry is the frame in global points,
// each value rounded to the nearest integer, halves away from zero.
struct WindowRow {
  uint32_t id = 0;
  int32_t pid = 0;  // 0 when the snapshot names no owning application
  std::string app;
  std::string title;
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;

  bool operator==(const WindowRow&) const = default;
};

// Exactly the members "id", "pid", "app", "title", "x", "y", "width", "height".
JsonValue toJson(const WindowRow& row);

// The snapshot's windows that have an application name or a title and whose
// unrounded frame is at least 60 x 60 points, in the snapshot's order. A
// window without an owning application gets pid 0 and an empty app.
std::vector<WindowRow> visibleRows(const ShareableContent& content);

// The window server's on-screen list as rows, in the server's order. Entries
// without a number, an owner process or a bounds record are skipped; a
// missing coordinate or size counts as 0; rows need a name and a rounded
// size of at least 60 x 60. No list gives no rows.
std::vector<WindowRow> cgWindowRows(WindowServer& server);

}  // namespace orvex::sck
