#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "platform/shareable_content.h"
#include "platform/window_server.h"

// What KWin's window-management protocol reports, as plain values, and how
// it becomes the programs' own records. No Wayland here: the connection
// fills these, the unit tests build them by hand.
namespace orvex::kde {

// The window-management protocol's state flags that the listing reads.
inline constexpr uint32_t kStateActive = 1u << 0;
inline constexpr uint32_t kStateMinimized = 1u << 1;
inline constexpr uint32_t kStateKeepAbove = 1u << 4;
inline constexpr uint32_t kStateKeepBelow = 1u << 5;
inline constexpr uint32_t kStateOnAllDesktops = 1u << 6;
inline constexpr uint32_t kStateSkipTaskbar = 1u << 12;

// One window as KWin reports it. Geometry in the global logical space.
struct KwinWindow {
  uint32_t id = 0;   // the protocol's numeric id: counts up from 1 for KWin's life
  std::string uuid;  // KWin's internal id, what the screencast asks for
  int32_t pid = 0;   // 0 when unknown
  std::string title;
  std::string appId;                  // the desktop file's name or the client's app id
  std::string resourceName;           // the X11 class or Wayland app id, as KWin keeps it
  Rect frame;                         // outer frame, decorations included
  uint32_t state = 0;                 // the protocol's state flags
  std::vector<std::string> desktops;  // ids of the virtual desktops it is on
  bool complete = false;              // its initial state has arrived
};

struct KwinOutput {
  uint32_t index = 0;
  std::string name;  // the output's name ("Virtual-1"); empty when unknown
  Rect geometry;     // logical
  int32_t scale = 1;
};

// The windows in stacking order, topmost first. stackingUuids is KWin's
// stacking list, bottom first; windows not in it (too new to be there) go
// on top, the newest first.
std::vector<KwinWindow> topmostFirst(const std::vector<KwinWindow>& windows,
                                     const std::vector<std::string>& stackingUuids);

// Shown: not minimized, with an area, and on the current virtual desktop
// (or on all of them, or on none that is known).
bool isOnScreen(const KwinWindow& window, const std::optional<std::string>& currentDesktop);

// Our stacking band: windows kept above others are panels, below the
// desktop's own, the rest normal windows.
int64_t layerFor(const KwinWindow& window);

// The application's name as the desktop shows it: the Name of the
// application's .desktop file (found by desktopFileName), else its app id,
// else the resource name.
using DesktopFileName = std::function<std::optional<std::string>(const std::string& appId)>;
std::string applicationName(const KwinWindow& window, const DesktopFileName& desktopFileName);

// The Name= of the [Desktop Entry] group of a .desktop file's text, absent
// when there is none.
std::optional<std::string> desktopEntryName(const std::string& text);

// The display id of an output, the same in every run.
uint32_t displayIdFor(const KwinOutput& output);

// The snapshot: displays from the outputs, windows in the order given
// (topmost first). Windows of unknown process have no owning application.
ShareableContent shareableContentFrom(const std::vector<KwinWindow>& windows,
                                      const std::vector<KwinOutput>& outputs,
                                      const std::optional<std::string>& currentDesktop,
                                      const DesktopFileName& desktopFileName,
                                      bool excludingDesktopWindows, bool onScreenWindowsOnly);

// The window-server list: on-screen windows without the desktop's own,
// topmost first.
std::vector<WindowServerEntry> windowServerEntriesFrom(
    const std::vector<KwinWindow>& windows, const std::optional<std::string>& currentDesktop,
    const DesktopFileName& desktopFileName);

}  // namespace orvex::kde
