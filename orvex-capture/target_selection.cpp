#include "orvex-capture/target_selection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/unicode_text.h"
#include "orvex-capture/capture_option_table.h"
#include "orvex-capture/status_lines.h"

namespace orvex::capture {

namespace {

constexpr double kMinAreaSide = 16;
constexpr double kMinWindowWidth = 80;
constexpr double kMinWindowHeight = 60;

const CaptureDisplay* displayWithID(const ShareableContent& snapshot, uint32_t id) {
  for (const CaptureDisplay& d : snapshot.displays) {
    if (d.displayID == id) return &d;
  }
  return nullptr;
}

const CaptureDisplay* displayContaining(const ShareableContent& snapshot, Point p) {
  for (const CaptureDisplay& d : snapshot.displays) {
    if (d.frame.contains(p)) return &d;
  }
  return nullptr;
}

// --display (else the main display), else the first display, else none.
const CaptureDisplay* requestedDisplay(const CommandLine& line, const ShareableContent& snapshot,
                                       uint32_t mainDisplayID) {
  uint32_t id = displayOption(line).value_or(mainDisplayID);
  if (const CaptureDisplay* d = displayWithID(snapshot, id)) return d;
  return snapshot.displays.empty() ? nullptr : &snapshot.displays.front();
}

// The snapshot's applications with an excluded process identifier, in
// snapshot order, then the other requested processes: on X11 the snapshot
// knows only processes that show a window now, and one that opens its first
// window during the recording must stay out of it too. Identifiers of no
// process (0 and below) would match windows whose owner nobody knows.
std::vector<int32_t> excludedApplications(const ShareableContent& snapshot,
                                          const std::vector<int32_t>& excludedProcessIDs) {
  std::vector<int32_t> pids;
  auto requested = [&](int32_t pid) {
    return std::find(excludedProcessIDs.begin(), excludedProcessIDs.end(), pid) !=
           excludedProcessIDs.end();
  };
  auto taken = [&](int32_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); };
  for (const RunningApplication& app : snapshot.applications) {
    if (app.processID > 0 && requested(app.processID) && !taken(app.processID)) {
      pids.push_back(app.processID);
    }
  }
  for (int32_t pid : excludedProcessIDs) {
    if (pid > 0 && !taken(pid)) pids.push_back(pid);
  }
  return pids;
}

Target areaTarget(const std::string& areaText, const CaptureDisplay* fallback,
                  const ShareableContent& snapshot,
                  const std::vector<int32_t>& excludedProcessIDs) {
  std::vector<double> v = parseDecimalList(areaText);
  if (v.size() != 4 || !(v[2] >= kMinAreaSide) || !(v[3] >= kMinAreaSide)) {
    throw FatalError("--area x,y,w,h in screen points");
  }
  Rect area{v[0], v[1], v[2], v[3]};
  const CaptureDisplay* display = displayContaining(snapshot, area.center());
  if (!display) display = fallback;
  if (!display) throw FatalError("no display");

  const Rect& frame = display->frame;
  Rect moved{area.x - frame.minX(), area.y - frame.minY(), area.width, area.height};
  std::optional<Rect> local = intersection(moved, Rect{0, 0, frame.width, frame.height});
  if (!local || local->width < kMinAreaSide || local->height < kMinAreaSide) {
    throw FatalError("--area is outside every display");
  }

  Target target;
  target.filter = ContentFilter::display(display->displayID,
                                         excludedApplications(snapshot, excludedProcessIDs));
  target.sourceRect = *local;
  target.captureRect =
      Rect{local->x + frame.minX(), local->y + frame.minY(), local->width, local->height};
  target.scaleDisplay = *display;
  target.displayID = display->displayID;
  return target;
}

Target displayTarget(const CommandLine& line, const ShareableContent& snapshot,
                     const std::vector<int32_t>& excludedProcessIDs, uint32_t mainDisplayID) {
  const CaptureDisplay* display = requestedDisplay(line, snapshot, mainDisplayID);
  if (std::optional<std::string> area = argValue(line, opt::area)) {
    return areaTarget(*area, display, snapshot, excludedProcessIDs);
  }
  if (!display) throw FatalError("no display to record");
  Target target;
  target.filter = ContentFilter::display(display->displayID,
                                         excludedApplications(snapshot, excludedProcessIDs));
  target.captureRect = display->frame;
  target.scaleDisplay = *display;
  target.displayID = display->displayID;
  return target;
}

std::string lowercasedOrEmpty(const std::optional<std::string>& text) {
  return text ? lowercased(*text) : std::string();
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos || textContains(haystack, needle);
}

const CaptureWindow* chooseWindow(const std::vector<const CaptureWindow*>& candidates,
                                  std::optional<uint32_t> windowID, std::optional<int32_t> pid,
                                  const std::string& query) {
  const CaptureWindow* chosen = nullptr;
  if (windowID) {
    for (const CaptureWindow* w : candidates) {
      if (w->windowID == *windowID) {
        chosen = w;
        break;
      }
    }
  } else if (pid) {
    double largest = -1;
    for (const CaptureWindow* w : candidates) {
      if (!w->isOnScreen || !w->owningApplication || w->owningApplication->processID != *pid)
        continue;
      double area = w->frame.width * w->frame.height;
      if (area > largest) {  // strictly larger: on equal areas the earlier one stays
        largest = area;
        chosen = w;
      }
    }
  }
  if (!chosen && !query.empty()) {
    for (const CaptureWindow* w : candidates) {
      if (contains(lowercasedOrEmpty(w->title), query)) return w;
    }
    for (const CaptureWindow* w : candidates) {
      std::optional<std::string> app;
      if (w->owningApplication) app = w->owningApplication->applicationName;
      if (contains(lowercasedOrEmpty(app), query)) return w;
    }
  }
  return chosen;
}

Target windowTarget(const CommandLine& line, const ShareableContent& snapshot) {
  std::vector<const CaptureWindow*> candidates;
  for (const CaptureWindow& w : snapshot.windows) {
    if (w.windowLayer == 0 && w.frame.width >= kMinWindowWidth &&
        w.frame.height >= kMinWindowHeight) {
      candidates.push_back(&w);
    }
  }
  std::optional<uint32_t> windowID = windowIDOption(line);
  std::string query = matchQueryOption(line);
  const CaptureWindow* window = chooseWindow(candidates, windowID, pidOption(line), query);
  if (!window) {
    std::string what = windowID ? std::to_string(*windowID) : query;
    throw FatalError("no window matches " + what + " \u2014 try --list");
  }

  Target target;
  target.filter = ContentFilter::desktopIndependentWindow(window->windowID);
  target.window = *window;
  target.captureRect = window->frame;
  target.crop = cropOption(line);  // read only now: "no window matches" wins over a bad --crop
  if (target.crop) {
    Rect cropped = cropInsets(window->frame, target.crop);
    if (cropped.width < kMinWindowWidth || cropped.height < kMinWindowHeight) {
      throw FatalError("--crop leaves less than 80\u00d760 points of the window");
    }
    target.captureRect = cropped;
    target.sourceRect = Rect{cropped.x - window->frame.minX(), cropped.y - window->frame.minY(),
                             cropped.width, cropped.height};
  }
  if (const CaptureDisplay* d = displayContaining(snapshot, window->frame.center())) {
    target.scaleDisplay = *d;
  } else if (!snapshot.displays.empty()) {
    target.scaleDisplay = snapshot.displays.front();
  }
  return target;
}

}  // namespace

std::optional<Rect> intersection(Rect a, Rect b) {
  double left = std::max(a.minX(), b.minX());
  double top = std::max(a.minY(), b.minY());
  double right = std::min(a.maxX(), b.maxX());
  double bottom = std::min(a.maxY(), b.maxY());
  // Written so that not-a-number edges count as no overlap.
  if (!(right >= left) || !(bottom >= top)) return std::nullopt;
  return Rect{left, top, right - left, bottom - top};
}

Target selectTarget(const CommandLine& line, const ShareableContent& snapshot,
                    const std::vector<int32_t>& excludedProcessIDs, uint32_t mainDisplayID) {
  bool windowRules =
      argValue(line, opt::windowID) || argValue(line, opt::match) || argValue(line, opt::pid);
  if (windowRules) return windowTarget(line, snapshot);
  return displayTarget(line, snapshot, excludedProcessIDs, mainDisplayID);
}

}  // namespace orvex::capture
