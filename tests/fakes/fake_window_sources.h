#pragma once

// Fakes of the window-side platform services: the shareable-content
// snapshot, the window server's on-screen list and the displays. Each
// returns what the test put in and records the calls it gets.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/displays.h"
#include "platform/platform_error.h"
#include "platform/shareable_content.h"
#include "platform/window_server.h"

namespace orvex::fakes {

class FakeContentSource final : public ShareableContentSource {
 public:
  struct Request {
    bool excludingDesktopWindows;
    bool onScreenWindowsOnly;
  };

  ShareableContent content;
  std::optional<PlatformError> failure;  // thrown instead when set
  std::vector<Request> requests;

  ShareableContent shareableContent(bool excludingDesktopWindows,
                                    bool onScreenWindowsOnly) override {
    requests.push_back({excludingDesktopWindows, onScreenWindowsOnly});
    if (failure) throw *failure;
    return content;
  }
};

class FakeWindowServer final : public WindowServer {
 public:
  // Absent models a window server whose list cannot be obtained.
  std::optional<std::vector<WindowServerEntry>> list = std::vector<WindowServerEntry>{};
  int calls = 0;
  // Set: the window server cannot be reached at all.
  std::optional<PlatformError> unreachable;

  std::optional<std::vector<WindowServerEntry>> onScreenWindowList() override {
    ++calls;
    return list;
  }
  void ensureReachable() override {
    if (unreachable) throw *unreachable;
  }
};

class FakeDisplays final : public DisplayServices {
 public:
  std::map<uint32_t, DisplayMode> modes;  // displays without an entry have no mode
  uint32_t mainDisplay = 1;
  std::vector<uint32_t> modeRequests;

  std::optional<DisplayMode> currentMode(uint32_t displayID) override {
    modeRequests.push_back(displayID);
    const auto found = modes.find(displayID);
    if (found == modes.end()) return std::nullopt;
    return found->second;
  }
  uint32_t mainDisplayID() override { return mainDisplay; }
};

// Builders for the records the fakes hand out.

inline CaptureWindow captureWindow(uint32_t id, std::optional<std::string> app,
                                   std::optional<std::string> title, Rect frame,
                                   int32_t pid = 100) {
  CaptureWindow window;
  window.windowID = id;
  window.frame = frame;
  window.title = std::move(title);
  if (app) window.owningApplication = RunningApplication{pid, std::move(*app), "fixture"};
  window.isOnScreen = true;
  return window;
}

inline WindowServerEntry serverEntry(std::optional<uint32_t> number,
                                     std::optional<int32_t> ownerPID,
                                     std::optional<std::string> ownerName,
                                     std::optional<std::string> name,
                                     std::optional<WindowServerBounds> bounds) {
  return WindowServerEntry{number, ownerPID, std::move(ownerName), std::move(name),
                           std::move(bounds)};
}

}  // namespace orvex::fakes
