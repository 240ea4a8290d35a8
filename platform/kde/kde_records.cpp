#include "platform/kde/kde_records.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <unordered_map>

#include "platform/display_ids.h"

namespace orvex::kde {

std::vector<KwinWindow> topmostFirst(const std::vector<KwinWindow>& windows,
                                     const std::vector<std::string>& stackingUuids) {
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < stackingUuids.size(); ++i) position[stackingUuids[i]] = i;
  std::vector<KwinWindow> unstacked;
  std::vector<std::pair<size_t, KwinWindow>> stacked;
  for (const KwinWindow& w : windows) {
    const auto found = position.find(w.uuid);
    if (found == position.end()) {
      unstacked.push_back(w);
    } else {
      stacked.emplace_back(found->second, w);
    }
  }
  std::sort(unstacked.begin(), unstacked.end(),
            [](const KwinWindow& a, const KwinWindow& b) { return a.id > b.id; });
  std::sort(stacked.begin(), stacked.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<KwinWindow> ordered = std::move(unstacked);
  for (auto& [_, w] : stacked) ordered.push_back(std::move(w));
  return ordered;
}

bool isOnScreen(const KwinWindow& window, const std::optional<std::string>& currentDesktop) {
  if ((window.state & kStateMinimized) != 0 || window.frame.isEmpty()) return false;
  if ((window.state & kStateOnAllDesktops) != 0 || window.desktops.empty() || !currentDesktop) {
    return true;
  }
  return std::find(window.desktops.begin(), window.desktops.end(), *currentDesktop) !=
         window.desktops.end();
}

int64_t layerFor(const KwinWindow& window) {
  if ((window.state & kStateKeepBelow) != 0 && (window.state & kStateSkipTaskbar) != 0) {
    return kDesktopLayer;
  }
  if ((window.state & kStateKeepAbove) != 0 && (window.state & kStateSkipTaskbar) != 0) {
    return kPanelLayer;
  }
  return 0;
}

std::optional<std::string> desktopEntryName(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key != "Name") continue;
    std::string value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string applicationName(const KwinWindow& window, const DesktopFileName& desktopFileName) {
  if (!window.appId.empty()) {
    if (desktopFileName) {
      if (std::optional<std::string> name = desktopFileName(window.appId)) return *name;
    }
    return window.appId;
  }
  return window.resourceName;
}

uint32_t displayIdFor(const KwinOutput& output) {
  return stableDisplayId(output.name.empty() ? "output-" + std::to_string(output.index)
                                             : output.name);
}

namespace {

std::optional<RunningApplication> owningApplication(const KwinWindow& w,
                                                    const DesktopFileName& desktopFileName) {
  if (w.pid <= 0) return std::nullopt;
  RunningApplication app;
  app.processID = w.pid;
  app.applicationName = applicationName(w, desktopFileName);
  app.bundleIdentifier = !w.appId.empty() ? w.appId : w.resourceName;
  return app;
}

}  // namespace

ShareableContent shareableContentFrom(const std::vector<KwinWindow>& windows,
                                      const std::vector<KwinOutput>& outputs,
                                      const std::optional<std::string>& currentDesktop,
                                      const DesktopFileName& desktopFileName,
                                      bool excludingDesktopWindows, bool onScreenWindowsOnly) {
  ShareableContent content;
  for (const KwinOutput& o : outputs) content.displays.push_back({displayIdFor(o), o.geometry});
  std::set<uint32_t> seenIds;
  std::set<int32_t> seenPids;
  for (const KwinWindow& w : windows) {
    const int64_t layer = layerFor(w);
    if (excludingDesktopWindows && layer < 0) continue;
    const bool onScreen = isOnScreen(w, currentDesktop);
    if (onScreenWindowsOnly && !onScreen) continue;
    if (!seenIds.insert(w.id).second) continue;
    CaptureWindow window;
    window.windowID = w.id;
    window.frame = w.frame;
    if (!w.title.empty()) window.title = w.title;
    window.owningApplication = owningApplication(w, desktopFileName);
    window.windowLayer = layer;
    window.isOnScreen = onScreen;
    content.windows.push_back(window);
    if (window.owningApplication && seenPids.insert(w.pid).second) {
      content.applications.push_back(*window.owningApplication);
    }
  }
  return content;
}

std::vector<WindowServerEntry> windowServerEntriesFrom(
    const std::vector<KwinWindow>& windows, const std::optional<std::string>& currentDesktop,
    const DesktopFileName& desktopFileName) {
  std::vector<WindowServerEntry> entries;
  std::set<uint32_t> seenIds;
  for (const KwinWindow& w : windows) {
    if (!isOnScreen(w, currentDesktop) || layerFor(w) < 0) continue;
    if (!seenIds.insert(w.id).second) continue;
    WindowServerEntry entry;
    entry.number = w.id;
    if (w.pid > 0) {
      entry.ownerPID = w.pid;
      entry.ownerName = applicationName(w, desktopFileName);
    }
    if (!w.title.empty()) entry.name = w.title;
    entry.bounds = WindowServerBounds{w.frame.x, w.frame.y, w.frame.width, w.frame.height};
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace orvex::kde
