#include "sck-mjpeg/window_selection.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "common/unicode_text.h"
#include "sck-mjpeg/tool_error.h"

namespace orvex::sck {

namespace {

constexpr int64_t kRejected = -100;

// What the query says, worked out once per selection.
struct QueryFacts {
  std::string query;  // lower-cased
  bool mirroringQuery = false;
  bool simulatorQuery = false;
  bool genericDeviceQuery = false;
};

QueryFacts queryFacts(std::string_view rawQuery) {
  static constexpr std::array<std::string_view, 6> kGenericDeviceQueries = {
      "iphone", "ipad", "iphone/ipad", "device viewer", "device", "mirror"};
  QueryFacts facts;
  facts.query = lowercased(rawQuery);
  facts.mirroringQuery = matchesMirroringPattern(facts.query);
  facts.simulatorQuery = textContains(facts.query, "simulator");
  const std::string trimmed = trimmedWhitespace(facts.query);
  facts.genericDeviceQuery =
      std::any_of(kGenericDeviceQueries.begin(), kGenericDeviceQueries.end(),
                  [&](std::string_view generic) { return textEquals(trimmed, generic); });
  return facts;
}

int64_t score(const WindowRow& row, const QueryFacts& facts) {
  const std::string app = lowercased(row.app);
  const std::string title = lowercased(row.title);
  const std::string& query = facts.query;
  const bool mirroringApp =
      textContains(app, "iphone mirroring") || textContains(app, "screencontinuity");

  // A phone-mirroring query never picks another app, a simulator query never
  // picks the mirroring app.
  if (facts.mirroringQuery && !mirroringApp) return kRejected;
  if (facts.simulatorQuery && mirroringApp) return kRejected;

  int64_t total = 0;
  if (textEquals(app, query)) total += 100;
  if (textEquals(title, query)) total += 100;
  if (textContains(app, query)) total += 60;
  if (textContains(title, query)) total += 70;
  if (facts.mirroringQuery && mirroringApp) total += 160;
  if (facts.genericDeviceQuery && mirroringApp) total += 80;
  if (facts.genericDeviceQuery && textContains(title, "iphone")) total += 35;
  if (facts.simulatorQuery && textContains(app, "simulator")) total += 80;
  if (facts.simulatorQuery && textContains(title, "simulator")) total += 35;
  // The terminal that runs us shows the query in its own title.
  if (textContains(title, "orvexterm") || textContains(app, "orvexterm")) total -= 100;
  return total;
}

int64_t area(const WindowRow& row) {
  int64_t product = 0;
  if (__builtin_mul_overflow(row.width, row.height, &product)) {
    const bool negative = (row.width < 0) != (row.height < 0);
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return product;
}

}  // namespace

int64_t scoreWindow(const WindowRow& row, std::string_view query) {
  return score(row, queryFacts(query));
}

WindowRow findWindowRow(const std::vector<WindowRow>& rows, std::optional<uint32_t> id,
                        const std::string& query) {
  if (id) {
    const auto byID =
        std::find_if(rows.begin(), rows.end(), [&](const WindowRow& row) { return row.id == *id; });
    if (byID != rows.end()) return *byID;
    // An identifier nobody has is no error: the query decides instead.
  }

  const QueryFacts facts = queryFacts(query);
  struct Candidate {
    const WindowRow* row;
    int64_t score;
    int64_t area;
  };
  std::vector<Candidate> candidates;
  for (const WindowRow& row : rows) {
    const int64_t s = score(row, facts);
    if (s > 0) candidates.push_back({&row, s, area(row)});
  }
  // Stable: on equal score and area the earlier row stays first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.score != b.score) return a.score > b.score;
                     return a.area > b.area;
                   });
  if (candidates.empty()) throw ToolError(2, "No matching window for query: " + query);
  return *candidates.front().row;
}

CaptureWindow findWindow(const ShareableContent& content, std::optional<uint32_t> id,
                         const std::string& query) {
  if (id) {
    // Any window of the snapshot, also one that visibleRows would drop.
    const auto byID = std::find_if(content.windows.begin(), content.windows.end(),
                                   [&](const CaptureWindow& w) { return w.windowID == *id; });
    if (byID != content.windows.end()) return *byID;
  }
  const WindowRow chosen = findWindowRow(visibleRows(content), std::nullopt, query);
  return matchedWindow(content, chosen.id);
}

CaptureWindow matchedWindow(const ShareableContent& content, uint32_t windowID) {
  const auto window = std::find_if(content.windows.begin(), content.windows.end(),
                                   [&](const CaptureWindow& w) { return w.windowID == windowID; });
  if (window == content.windows.end()) throw ToolError(3, "Matched window disappeared");
  return *window;
}

}  // namespace orvex::sck
