#include "platform/kde/kwin_pointer_script.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/kde/kwin_script_calls.h"

namespace orvex::kde {

namespace {

// ":1.42": the only names the script is given, so the text put into its
// source is never more than a name.
bool isUniqueName(std::string_view name) {
  if (name.size() < 2 || name.front() != ':') return false;
  for (char c : name.substr(1)) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string pointerScriptSource(std::string_view busName) {
  if (!isUniqueName(busName)) return {};
  // Every motion is reported: KWin emits the signal once per pointer event,
  // far fewer than the recorder could take.
  return "(function () {\n"
         "  function report() {\n"
         "    var p = workspace.cursorPos;\n"
         "    callDBus(\"" +
         std::string(busName) + "\", \"" + kScriptObjectPath + "\", \"" + kScriptInterface +
         "\", \"" + kScriptReportMethod +
         "\",\n"
         "             JSON.stringify({kind: \"pointer\", x: p.x, y: p.y}));\n"
         "  }\n"
         "  workspace.cursorPosChanged.connect(report);\n"
         "  report();\n"
         "})();\n";
}

std::optional<Point> parsePointerReport(std::string_view json) {
  const nlohmann::json report = nlohmann::json::parse(json, nullptr, false);
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  const auto kind = report.find("kind");
  const auto x = report.find("x");
  const auto y = report.find("y");
  if (kind == report.end() || x == report.end() || y == report.end()) return std::nullopt;
  if (*kind != "pointer" || !x->is_number() || !y->is_number()) return std::nullopt;
  const Point p{x->get<double>(), y->get<double>()};
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return p;
}

}  // namespace orvex::kde
