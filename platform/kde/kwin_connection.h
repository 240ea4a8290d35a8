#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;

namespace orvex::kde {

inline constexpr const char* kDomain = "KDE";
// The command that installs the grants for a build tree's programs, named
// by every error about a missing grant.
inline constexpr const char* kGrantInstallCommand = "scripts/install-kde-grants.sh";

// KWin's globals that it offers only to the programs it grants them to.
inline constexpr const char* kWindowManagementGlobal = "org_kde_plasma_window_management";
inline constexpr const char* kFakeInputGlobal = "org_kde_kwin_fake_input";
inline constexpr const char* kScreencastGlobal = "zkde_screencast_unstable_v1";

// The cause a lost connection reports ("KWin went away").
inline constexpr const char* kKwinGoneCause = "KWin went away";
// PlatformError codes of this domain.
inline constexpr int kNoConnection = 1;
inline constexpr int kConnectionLost = 2;
inline constexpr int kNotGranted = 3;

struct WaylandGlobal {
  uint32_t name = 0;
  std::string interface;
  uint32_t version = 0;
};

// One Wayland connection to KWin: the display named by WAYLAND_DISPLAY (or
// the one given), its registry read once at connection (KWin advertises
// every global it offers this client right away), binding by interface
// name and version, and dispatch on the display's default queue.
//
// Every use of the connection's proxies goes through lock(): the listing,
// the window activation and whatever else shares the connection take turns.
class KwinConnection {
 public:
  // Throws PlatformError (kNoConnection) when KWin's display cannot be
  // reached.
  explicit KwinConnection(const std::string& displayName = {});
  ~KwinConnection();
  KwinConnection(const KwinConnection&) = delete;
  KwinConnection& operator=(const KwinConnection&) = delete;

  wl_display* display() const { return display_; }
  // The display's name, for messages.
  const std::string& displayName() const { return displayName_; }

  // The globals of that interface, in the order KWin announced them.
  std::vector<WaylandGlobal> globals(std::string_view interface) const;
  // The version of the first global of that interface; absent when KWin
  // does not offer it to this process.
  std::optional<uint32_t> version(std::string_view interface) const;
  // Binds the first global of the interface at the lower of KWin's and
  // maxVersion; null when it is not offered.
  void* bind(const wl_interface& interface, uint32_t maxVersion);
  void* bind(const WaylandGlobal& global, const wl_interface& interface, uint32_t maxVersion);

  // The privileged globals (window management, fake input, screencast) KWin
  // does not offer this process: what its grant lacks.
  std::vector<std::string> missingPrivileged() const;

  // Sends what is queued and waits until KWin has handled it, dispatching
  // every event on the way. Throws PlatformError (kConnectionLost, "KWin
  // went away") when the connection is gone.
  void roundtrip();
  // Sends what is queued and dispatches what has arrived, without waiting.
  void dispatchPending();

  std::unique_lock<std::recursive_mutex> lock() {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }

 private:
  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
  static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);
  [[noreturn]] void throwLost() const;

  std::string displayName_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<WaylandGlobal> globals_;
  std::recursive_mutex mutex_;
};

// The line a missing grant gives, for the interface it lacks.
std::string notGrantedMessage(const std::string& what);

}  // namespace orvex::kde
