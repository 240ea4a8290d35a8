#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "platform/capture_geometry.h"
#include "platform/shareable_content.h"
#include "platform/window_server.h"

// What the orvex GNOME Shell extension reports, as plain values, and how it
// becomes the programs' own records. No GLib here: the D-Bus client fills
// these, the unit tests build them by hand.
namespace orvex::gnome {

// One window, as GNOME Shell sees it. Geometry in logical pixels of the
// global stage, which serve as points.
struct ShellWindow {
  uint64_t id = 0;  // Mutter's window id
  int32_t pid = 0;  // 0 or negative when unknown
  std::string title;
  std::string app;    // the application's name (Shell's window tracker)
  std::string appId;  // the application's id ("org.gnome.Nautilus.desktop", "window:3")
  std::string gtkAppId;
  std::string wmClass;
  std::string type;  // Meta.WindowType in lower case: "normal", "dialog", "dock", ...
  Rect frame;        // outer frame without shadows
  Rect buffer;       // the client's buffer, shadows included
  bool minimized = false;
  bool hidden = false;
  bool onActiveWorkspace = true;  // or on every workspace
  int32_t layer = 0;              // Meta.StackLayer
};

struct ShellMonitor {
  uint32_t index = 0;
  std::string connector;  // "Meta-0", "eDP-1"; empty when unknown
  Rect geometry;
  double scale = 1;
  // Pixels per unit of the stage's coordinates: the scale where the shell
  // lays the stage out in logical units (fractional scaling on), else 1.
  double pixelScale = 1;
  bool primary = false;
};

// One input event the shell handled, as the extension's TakeInputEvents
// reports it.
struct ShellInputEvent {
  enum class Kind : uint32_t { buttonPress = 0, buttonRelease = 1, keyPress = 2, scroll = 3 };
  Kind kind = Kind::buttonPress;
  uint32_t time = 0;  // the event's time: the monotonic clock in ms, low 32 bits
  Point location;     // buttons and scroll: global logical pixels
  // Buttons: Clutter's button number (1 left, 2 middle, 3 right). Keys: the
  // XKB keycode. Scroll: Clutter's direction (0 up, 1 down, 2 left, 3 right).
  uint32_t code = 0;
  uint32_t keysym = 0;  // keys
  std::string text;     // keys: the character the key gives, if any
  uint32_t state = 0;   // Clutter's modifier mask before the event
};

// Mutter's window ids are 64-bit; the outputs carry 32 bits. Mutter 43
// numbers windows from a random 32-bit start upwards, so its ids fit and
// are kept as they are: the id is the window's for its whole life, in every
// process. An id beyond 32 bits is folded (high half XOR low half); a
// listing drops a window whose folded id another window already has.
uint32_t windowIdFor(uint64_t mutterId);

// A stable display id for a connector: the same number in every run
// (FNV-1a of the name), never 0. A monitor without a connector name is
// known by its index.
uint32_t displayIdFor(const ShellMonitor& monitor);

// Our stacking band for a window type: 0 for normal windows and dialogs,
// negative for the desktop, positive for panels, docks, notifications,
// menus and tooltips (the bands the X11 source uses).
int64_t layerForType(const std::string& type);

// Shown on the active workspace, not minimized or hidden, and with an area.
bool isOnScreen(const ShellWindow& window);

// The snapshot: displays from the monitors; windows in the order given
// (topmost first), with their 32-bit ids. excludingDesktopWindows drops
// the desktop's own windows, onScreenWindowsOnly those not on screen.
ShareableContent shareableContentFrom(const std::vector<ShellWindow>& windows,
                                      const std::vector<ShellMonitor>& monitors,
                                      bool excludingDesktopWindows, bool onScreenWindowsOnly);

// The window-server list: on-screen windows without desktop windows,
// topmost first; windows whose process is unknown have no owner pid.
std::vector<WindowServerEntry> windowServerEntriesFrom(const std::vector<ShellWindow>& windows);

// Where a global point (stage coordinates) lies in a RecordMonitor stream
// of the monitor, as absolute pointer motion takes it: Mutter divides the
// stream's coordinates by the monitor's scale where the stage is laid out
// in logical units, so they are pixels from the monitor's origin.
Point monitorStreamPoint(const ShellMonitor& monitor, Point global);

// The points to post for one absolute motion of the pointer from `from`
// (where it is, when known) to `to`, the last being `to` kept on the
// monitors. Mutter takes a diagonal motion that starts on a pointer
// barrier's line as pushing against it, and the shell's hot corner has its
// barriers on a monitor's left and top edges: from a point on either edge
// (a fresh headless session's pointer rests at 0,0) the motion first leaves
// that edge along one axis, a pixel at a time, and a point off every
// monitor is brought to the nearest one, as the shell would bring the
// pointer, before it can push against a barrier.
std::vector<Point> motionPoints(std::optional<Point> from, Point to,
                                const std::vector<ShellMonitor>& monitors);

// The window whose 32-bit id is given, in a listing.
std::optional<ShellWindow> findShellWindow(const std::vector<ShellWindow>& windows, uint32_t id);

// Where a window's frame lies in a window stream's buffer. The stream's
// crop region (in buffer pixels) covers the window's buffer rectangle,
// shadows included; the frame is cut out of it, scaled by the region's
// pixels per logical pixel, and clipped to the region and the buffer.
// Without a crop region the buffer is taken to hold the window's buffer
// rectangle alone. Empty when nothing of the frame is inside.
PixelRect frameInBuffer(const std::optional<PixelRect>& cropRegion, int bufferWidth,
                        int bufferHeight, const Rect& windowBuffer, const Rect& frame);

}  // namespace orvex::gnome
