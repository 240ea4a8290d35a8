#pragma once

#include <cstdint>
#include <string>

#include "common/geometry.h"
#include "platform/gnome/shell_records.h"

namespace orvex::gnome {

// One session of Mutter's remote-desktop service
// (org.gnome.Mutter.RemoteDesktop) on the shared session bus, with the
// screen-cast session Mutter links to it: a RecordMonitor stream of one
// monitor, which absolute pointer motion is relative to. No frame of that
// stream is ever read. Mutter ends both sessions when our bus connection
// goes away.
class RemoteDesktopSession {
 public:
  // Creates, links and starts both sessions. Throws PlatformError (domain
  // "GNOME") with the service's description.
  explicit RemoteDesktopSession(const ShellMonitor& monitor);
  // Stops the session; errors are of no interest any more.
  ~RemoteDesktopSession();
  RemoteDesktopSession(const RemoteDesktopSession&) = delete;
  RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;

  // Each posts one event. Releases and wheel clicks wait for Mutter's
  // answer and return whether it took the event (and every one before);
  // motion and presses are sent without waiting, which halves the round
  // trips to a shell that may be busy drawing, and return true. Thread-safe.
  // The point is global (the stage's coordinates), placed in the monitor's
  // stream by monitorStreamPoint.
  bool motion(Point global);
  // A relative motion by nothing: gives the seat the session's pointer
  // device without moving the pointer.
  bool touchPointer();
  bool button(uint32_t evdevButton, bool pressed);
  // Wheel clicks on an axis (0 vertical, 1 horizontal); positive steps go
  // down or right.
  bool axisDiscrete(uint32_t axis, int32_t steps);
  bool key(uint32_t evdevKeycode, bool pressed);

  const std::string& path() const { return sessionPath_; }

 private:
  bool notify(bool waitForReply, const char* method, const char* signature, ...);

  std::string sessionPath_;
  std::string screenCastPath_;
  std::string streamPath_;
  ShellMonitor monitor_;
};

}  // namespace orvex::gnome
