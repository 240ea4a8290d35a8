#include "sck-mjpeg/control_actions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/numbers.h"
#include "common/unicode_text.h"
#include "platform/platform_error.h"
#include "sck-mjpeg/input_guard.h"
#include "sck-mjpeg/keyboard_input.h"
#include "sck-mjpeg/option_table.h"
#include "sck-mjpeg/pointer_input.h"
#include "sck-mjpeg/tool_error.h"
#include "sck-mjpeg/window_selection.h"

namespace orvex::sck {

namespace {

constexpr uint16_t kKeyA = 0;
constexpr uint16_t kKeyReturn = 36;

constexpr double kMoveDuration = 0.24;
constexpr double kHoverDuration = 0.32;
constexpr double kScrollMoveDuration = 0.18;
constexpr double kScrollLimit = 3000;
constexpr uint32_t kFieldSettleMicros = 85'000;
constexpr uint32_t kDragGripMicros = 20'000;

// What an action reports: its name in the result and a drag's end point.
struct Outcome {
  std::string action;
  std::optional<Point> end;
};

// What one action needs while it runs.
struct Action {
  const CommandLine& line;
  InputEventService& input;
  Pacing& pacing;
  const WindowRow& row;
  std::string name;
  Point point;
};

void pause(Pacing& pacing, uint32_t lo, uint32_t hi) {
  pacing.sleepMicros(pacing.uniformMicros(lo, hi));
}

Outcome clickFamily(const Action& a) {
  humanMove(a.input, a.pacing, a.point, kMoveDuration);
  pause(a.pacing, 24'000, 76'000);
  if (a.name == "right_click") {
    postMouse(a.input, MouseEventType::rightDown, a.point, MouseButton::right, 1);
    pause(a.pacing, 38'000, 92'000);
    postMouse(a.input, MouseEventType::rightUp, a.point, MouseButton::right, 1);
  } else {
    const int64_t clicks = a.name == "double_click" ? 2 : 1;
    postMouse(a.input, MouseEventType::leftDown, a.point, MouseButton::left, clicks);
    pause(a.pacing, 38'000, 96'000);
    postMouse(a.input, MouseEventType::leftUp, a.point, MouseButton::left, clicks);
    if (a.name == "double_click") {
      pause(a.pacing, 65'000, 135'000);
      postMouse(a.input, MouseEventType::leftDown, a.point, MouseButton::left, 2);
      pause(a.pacing, 34'000, 82'000);
      postMouse(a.input, MouseEventType::leftUp, a.point, MouseButton::left, 2);
    }
  }
  return {a.name, std::nullopt};
}

Outcome hover(const Action& a) {
  humanMove(a.input, a.pacing, a.point, kHoverDuration);
  return {a.name, std::nullopt};
}

int32_t scrollAmount(double value) {
  return static_cast<int32_t>(std::clamp(value, -kScrollLimit, kScrollLimit));
}

Outcome scroll(const Action& a) {
  humanMove(a.input, a.pacing, a.point, kScrollMoveDuration);
  const int32_t dx = scrollAmount(numericArg(a.line, opt::dx, 0));
  const int32_t dy = scrollAmount(numericArg(a.line, opt::dy, 560));
  if (!a.input.postScrollEvent(-dy, -dx)) throw ToolError(10, "Could not create scroll event");
  return {a.name, std::nullopt};
}

Outcome typeText(const Action& a) {
  typeUnicode(a.input, a.pacing, stdinText());
  if (hasArg(a.line, opt::pressEnter)) postKey(a.input, a.pacing, kKeyReturn);
  return {a.name, std::nullopt};
}

Outcome press(const Action& a) {
  pressKeys(a.input, a.pacing, argValue(a.line, opt::keys).value_or(""));
  return {a.name, std::nullopt};
}

Outcome fillFamily(const Action& a) {
  humanMove(a.input, a.pacing, a.point, kMoveDuration);
  postMouse(a.input, MouseEventType::leftDown, a.point);
  pause(a.pacing, 38'000, 84'000);
  postMouse(a.input, MouseEventType::leftUp, a.point);
  a.pacing.sleepMicros(kFieldSettleMicros);
  const bool fill = a.name == "fill";
  // Select-all first, so the typed text replaces what the field held.
  if (fill) postKey(a.input, a.pacing, kKeyA, kFlagCommand);
  typeUnicode(a.input, a.pacing, stdinText());
  if (!fill || hasArg(a.line, opt::pressEnter)) postKey(a.input, a.pacing, kKeyReturn);
  return {a.name, std::nullopt};
}

Outcome drag(const Action& a) {
  const double x2 = unitArg(a.line, opt::x2, 0.5);
  const double y2 = unitArg(a.line, opt::y2, 0.5);
  const Point end = windowPoint(a.row, x2, y2);
  const double duration = std::clamp(numericArg(a.line, opt::duration, 0.35), 0.05, 2.0);
  const int64_t steps = std::clamp<int64_t>(roundHalfAway(duration * 60), 4, 40);
  const Point start = a.point;

  humanMove(a.input, a.pacing, start, kMoveDuration);
  a.pacing.sleepMicros(kDragGripMicros);
  postMouse(a.input, MouseEventType::leftDown, start);
  const auto stepPause = static_cast<uint32_t>(duration / static_cast<double>(steps) * 1'000'000);
  for (int64_t i = 1; i <= steps; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(steps);
    // A straight line at constant speed; lerp ends exactly on the end point.
    const Point p{std::lerp(start.x, end.x, t), std::lerp(start.y, end.y, t)};
    postMouse(a.input, MouseEventType::leftDragged, p);
    a.pacing.sleepMicros(stepPause);
  }
  postMouse(a.input, MouseEventType::leftUp, end);
  return {"drag", end};
}

struct ActionEntry {
  std::string_view name;
  Outcome (*run)(const Action&);
};

constexpr ActionEntry kActions[] = {
    {"tap", clickFamily},
    {"click", clickFamily},
    {"double_click", clickFamily},
    {"right_click", clickFamily},
    {"hover", hover},
    {"scroll", scroll},
    {"type", typeText},
    {"press", press},
    {"fill", fillFamily},
    {"select_option", fillFamily},
    {"drag", drag},
    {"swipe", drag},
};

}  // namespace

JsonValue toJson(const ControlResult& result) {
  JsonObject object{
      {"ok", true},        {"action", result.action}, {"windowId", result.windowId},
      {"pid", result.pid}, {"x", result.point.x},     {"y", result.point.y},
  };
  if (result.end) {
    object.emplace_back("x2", result.end->x);
    object.emplace_back("y2", result.end->y);
  }
  return object;
}

void controlResult(const std::string& action, const WindowRow& row, Point point,
                   std::optional<Point> end) {
  ControlResult result{action, static_cast<int64_t>(row.id), static_cast<int64_t>(row.pid), point,
                       end};
  jsonPrint(toJson(result));
}

std::string stdinText() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Typing nothing and reporting success would hide the caller's mistake.
  if (!isValidUtf8(bytes)) throw ToolError(11, "Standard input is not valid UTF-8");
  return bytes;
}

void performControl(const CommandLine& line, const ToolServices& services, const WindowRow& row) {
  InputEventService& input = *services.input;
  SystemPacing systemPacing;
  Pacing& pacing = services.pacing != nullptr ? *services.pacing : systemPacing;
  try {
    if (!input.isPostingAllowed()) writeStderr(input.postingRefusal());
    const std::string action = lowercased(argValue(line, opt::action).value_or("tap"));
    const double x = unitArg(line, opt::x, 0.5);
    const double y = unitArg(line, opt::y, 0.5);
    const Point point = windowPoint(row, x, y);
    activateOwningApplication(input, pacing, row.pid, row.id);

    const ActionEntry* entry =
        std::find_if(std::begin(kActions), std::end(kActions),
                     [&](const ActionEntry& candidate) { return candidate.name == action; });
    if (entry == std::end(kActions)) throw ToolError(6, "Unsupported control action: " + action);
    const Outcome outcome = entry->run(Action{line, input, pacing, row, action, point});
    // The result says the input arrived: wait until the window has taken it.
    input.finish();
    controlResult(outcome.action, row, point, outcome.end);
  } catch (...) {
    // The server keeps synthetic presses after this process is gone.
    input.releaseAll();
    throw;
  }
}

void runControlMode(const CommandLine& line, const ToolServices& services, const std::string& query,
                    std::optional<uint32_t> windowID) {
  services.windowServer->ensureReachable();
  const std::vector<WindowRow> rows = cgWindowRows(*services.windowServer);
  const WindowRow row = findWindowRow(rows, windowID, query);
  // A desktop whose module posts no input yet fails here, after the same
  // selection as everywhere.
  if (services.input == nullptr) {
    throw PlatformError("Input", 0, "Input cannot be posted: this desktop has no input service.");
  }

  GuardedInput guarded(*services.input);
  InterruptWatcher watcher(guarded);
  ToolServices guardedServices = services;
  guardedServices.input = &guarded;
  performControl(line, guardedServices, row);
}

}  // namespace orvex::sck
