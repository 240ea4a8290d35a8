#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gnome/bus_thread.h"

namespace orvex::gnome {

// Why the desktop a program worked with is gone, in plain words.
inline constexpr const char* kShellWentAway = "GNOME Shell went away";
inline constexpr const char* kSessionBusWentAway = "the session bus went away";
// Mutter's screen-cast service: its owner is the shell.
inline constexpr const char* kScreenCastService = "org.gnome.Mutter.ScreenCast";

// Watches, on a thread of its own, that the GNOME Shell a program started
// with is still there: the connection that owned one of its names on the
// session bus (the Mutter service the program uses) still owns it, and our
// session bus connection is still open. A shell that restarted owns the
// name under another connection: that is a new desktop, and the old one
// counts as gone.
class ShellWatch {
 public:
  // Called on the watch's thread when the cause changes: the shell going
  // away, then the bus, each at most once.
  using GoneHandler = std::function<void(const std::string& cause)>;

  // Takes the name's present owner as the shell; a name without owner is
  // gone at once. Throws PlatformError (domain "GNOME") when the session bus
  // cannot be reached.
  ShellWatch(std::string name, GoneHandler onGone);
  ~ShellWatch();
  ShellWatch(const ShellWatch&) = delete;
  ShellWatch& operator=(const ShellWatch&) = delete;

  // Why the desktop went away (the session bus outranks the shell); absent
  // while it is there. Any thread.
  std::optional<std::string> goneCause() const;
  // The same, waiting at most limit for one: a call that just failed may
  // have seen the end a moment before the watch did.
  std::optional<std::string> waitForCause(std::chrono::milliseconds limit) const;

  // Internal, on the watch's thread: an owner change of the name, and the
  // periodic look at the bus connection.
  void ownerChanged(const std::string& oldOwner, const std::string& newOwner);
  void checkBus();

 private:
  void gone(const std::string& cause);

  std::string name_;
  GoneHandler onGone_;
  std::string owner_;  // set before the thread starts

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<std::string> cause_;  // guarded by mutex_
  bool busGone_ = false;              // guarded by mutex_
  BusThread thread_;                  // last: stopped first
};

}  // namespace orvex::gnome
