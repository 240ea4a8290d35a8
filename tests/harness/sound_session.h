#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"

namespace orvex::test {

// PipeWire, WirePlumber and PipeWire's PulseAudio service of the test's own,
// as an X11 desktop of today runs them: a private session bus
// (dbus-run-session) and runtime directory, a null sink "orvex_speakers" as
// the default sink, all in one process group that the destructor ends.
// Throws std::runtime_error (with the services' logs) when it does not
// start within 30 s.
class SoundSession {
 public:
  SoundSession();
  ~SoundSession();
  SoundSession(const SoundSession&) = delete;
  SoundSession& operator=(const SoundSession&) = delete;

  // What a client of these services (and of no other) needs, added to
  // `base` (an X server's environment, say).
  std::vector<std::string> environment(const std::vector<std::string>& base) const;
  // Runs a PipeWire or PulseAudio tool (pactl, pw-cli, pw-dump...) against
  // the services; its standard output, empty when it failed.
  std::string tool(const std::vector<std::string>& argv) const;
  // Stops the PipeWire daemon for a while (SIGSTOP, then SIGCONT): the
  // graph runs no cycle meanwhile, as when its driver suspends, and
  // resumes from the time it is let go. False when there is no daemon.
  bool stallGraph(Millis forHowLong);
  std::string log() const;

 private:
  TempDir dir_;
  std::string bus_;
  std::unique_ptr<ChildProcess> process_;
};

// A 440 Hz tone of 20 s written to path and played by paplay into the
// default sink of the session env reaches, started once this returns (a
// moment after the player). The process ends with the returned value.
std::unique_ptr<ChildProcess> playTone(const std::vector<std::string>& env,
                                       const std::string& path);

}  // namespace orvex::test
