#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/displays.h"
#include "platform/kde/kde_records.h"
#include "platform/kde/kwin_connection.h"
#include "platform/shareable_content.h"
#include "platform/window_server.h"

namespace orvex::kde {

// Windows and displays of a KWin session, through KWin's window-management
// protocol (privileged: see kGrantInstallCommand) on the shared connection.
//
// The windows are a live model: KWin announces every window and each of its
// properties once bound, then every change; a call brings the model up to
// date with a round trip and reads on until each window's initial state is
// in. The id is the protocol's numeric window id (the same for the
// window's life and in every process); the frame is KWin's frame geometry
// (decorations included) in the global logical space; a window is on screen
// when not minimized and on the current virtual desktop (or on all).
//
// Displays: one per output; the id is displayIdFor(output), the same in
// every run; the main display is the first output.
//
// Thread-safe: every call takes the connection's lock.
class KdeWindowSource final : public ShareableContentSource,
                              public WindowServer,
                              public DisplayServices {
 public:
  // Binds the window-management protocol. Throws PlatformError (kNotGranted)
  // naming the grant's install command when KWin does not offer it to this
  // process.
  explicit KdeWindowSource(std::shared_ptr<KwinConnection> connection);
  ~KdeWindowSource() override;

  // Throws PlatformError (domain kDomain).
  ShareableContent shareableContent(bool excludingDesktopWindows,
                                    bool onScreenWindowsOnly) override;
  std::optional<std::vector<WindowServerEntry>> onScreenWindowList() override;
  void ensureReachable() override;
  std::optional<DisplayMode> currentMode(uint32_t displayID) override;
  uint32_t mainDisplayID() override;

  // KWin's windows as they stand now, topmost first. Throws PlatformError.
  std::vector<KwinWindow> windows();
  // The window with that id, as it stands now. Throws PlatformError.
  std::optional<KwinWindow> window(uint32_t id);
  std::vector<KwinOutput> outputs();
  // The current virtual desktop's id; absent when KWin does not say.
  std::optional<std::string> currentDesktop();

  // Makes the window the active one through the window protocol's active
  // state (KWin raises and focuses it) and waits, bounded, until KWin
  // reports it active. False when there is no such window. Throws
  // PlatformError.
  bool activateWindow(uint32_t id);

  KwinConnection& connection() { return *connection_; }

  struct Model;

 private:
  // Brings the model up to date. Called with the connection's lock held.
  void refresh();
  // The model as it stands, with the connection's lock held: the windows
  // (complete ones, topmost first), the outputs, the current desktop.
  std::vector<KwinWindow> modelWindows() const;
  std::vector<KwinOutput> modelOutputs() const;
  std::optional<std::string> modelDesktop() const;

  std::shared_ptr<KwinConnection> connection_;
  std::unique_ptr<Model> model_;
};

}  // namespace orvex::kde
