#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shareable_content.h"
#include "sck-mjpeg/window_rows.h"

namespace orvex::sck {

// How well a window fits the query, tuned to find a mirrored or simulated
// phone and to keep the host terminal out of the way. Only a score above 0
// makes a row a candidate. Reads app and title only.
int64_t scoreWindow(const WindowRow& row, std::string_view query);

// The first row with the identifier when one is given and present;
// otherwise the best scoring row (higher score, then larger area, then
// earlier in the list). Throws ToolError code 2 "No matching window for
// query: <query>" when no row scores above 0.
WindowRow findWindowRow(const std::vector<WindowRow>& rows, std::optional<uint32_t> id,
                        const std::string& query);

// The same over a snapshot: an identifier is looked up among all its
// windows, a query chooses among visibleRows of it. Throws ToolError code 2
// (from findWindowRow) or code 3 "Matched window disappeared".
CaptureWindow findWindow(const ShareableContent& content, std::optional<uint32_t> id,
                         const std::string& query);

// The first window of the snapshot with the identifier of a chosen row.
// Throws ToolError code 3 "Matched window disappeared" when there is none.
CaptureWindow matchedWindow(const ShareableContent& content, uint32_t windowID);

}  // namespace orvex::sck
