#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {

// How long a recorder may take to say "started", and to end after "stop".
inline constexpr Millis kRecorderStartTimeout{30000};
inline constexpr Millis kRecorderStopTimeout{60000};

// One run of orvex-capture on a server, its standard input held open
// through a pipe (the words it reads: "stop", "pause", "resume") and its
// JSON status lines read as they come. Stopped by the destructor if still
// running.
class RecorderProcess {
 public:
  // extraEnv holds "NAME=value" entries added to the server's environment
  // (an audio server's address, say). Throws std::runtime_error when the
  // program cannot be started.
  RecorderProcess(const XvfbServer& server, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv = {});
  // The same with the whole child environment given (a GNOME session's).
  RecorderProcess(const std::vector<std::string>& env, const std::vector<std::string>& args);
  ~RecorderProcess() = default;
  RecorderProcess(const RecorderProcess&) = delete;
  RecorderProcess& operator=(const RecorderProcess&) = delete;

  // The next status line, parsed; nothing on timeout or at the end. An
  // "encoder is falling behind" warning goes to fallingBehind instead.
  std::optional<nlohmann::json> next(Millis timeout);
  // Reads up to and including the first line whose "event" is event.
  std::optional<nlohmann::json> until(const std::string& event, Millis timeout);
  // Writes the word and a line feed to the recorder's standard input.
  void say(const std::string& word);
  // Waits for the end (killing the recorder past kRecorderStopTimeout),
  // then keeps the unread status lines in rest and standard error in err.
  ExitStatus finish();
  // Says "stop", reads up to the "stopped" line and finishes. Expects
  // (GoogleTest, non-fatal) that line, exit status 0 and nothing on
  // standard error. The line, if it came.
  std::optional<nlohmann::json> stop();

  ChildProcess& process() { return *process_; }

  std::vector<nlohmann::json> lines;          // every status line read by next and until
  std::vector<nlohmann::json> fallingBehind;  // the encoder's warnings, set apart
  std::string rest;                           // status lines left unread at the end
  std::string err;                            // standard error, once finished

 private:
  std::unique_ptr<ChildProcess> process_;
};

// Ends a recording by "stop" and checks what every good ending has: stop()'s
// expectations, and no status line after "stopped". That line, or an empty
// object.
nlohmann::json stopRecording(RecorderProcess& rec);

}  // namespace orvex::test
