#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/geometry.h"
#include "common/json_writer.h"
#include "sck-mjpeg/modes.h"
#include "sck-mjpeg/options.h"
#include "sck-mjpeg/window_rows.h"

namespace orvex::sck {

// The outcome of one successful control action, printed as one JSON line.
struct ControlResult {
  std::string action;  // the lower-cased action; drag and swipe both say "drag"
  int64_t windowId = 0;
  int64_t pid = 0;
  Point point;               // the action's point (a drag's start)
  std::optional<Point> end;  // a drag's end point; nothing for the others

  bool operator==(const ControlResult&) const = default;
};

// "ok", "action", "windowId", "pid", "x", "y", and "x2", "y2" only with an
// end point.
JsonValue toJson(const ControlResult& result);

// Builds the result and prints it with jsonPrint.
void controlResult(const std::string& action, const WindowRow& row, Point point,
                   std::optional<Point> end);

// Standard input read to its end, unchanged. Throws ToolError code 11
// "Standard input is not valid UTF-8" when it is not.
std::string stdinText();

// Performs the action that the options name ("--action", default "tap") on
// the row's window and prints its result. Whatever it holds is given back
// before an error goes on. Throws ToolError (codes 4 to 11) and what the
// option helpers throw; nothing is printed then.
void performControl(const CommandLine& line, const ToolServices& services, const WindowRow& row);

}  // namespace orvex::sck
