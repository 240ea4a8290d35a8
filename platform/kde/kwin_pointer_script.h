#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/geometry.h"

namespace orvex::kde {

// The KWin script that reports the pointer: KWin's workspace.cursorPos
// (global logical pixels, which serve as points) once at its start and at
// every cursorPosChanged, to busName's script object. The same script runs
// on KWin 5 and 6. Empty when busName is not a unique connection name.
std::string pointerScriptSource(std::string_view busName);

// The pointer position in one report of that script; absent for anything
// else (another kind of report, a missing or non-finite coordinate, text
// that is not JSON).
std::optional<Point> parsePointerReport(std::string_view json);

}  // namespace orvex::kde
