#include "tests/harness/sound_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/harness/movie_readings.h"
#include "tests/harness/programs.h"

namespace orvex::test {

namespace {

using Clock = std::chrono::steady_clock;

// Inside dbus-run-session: the project's own start of the sound services,
// then the bus's address for the test, then a wait for the test's end.
const char* kSessionScript = R"(
set -u
. "$ORVEX_SOUND_SERVICES"
printf '%s' "$DBUS_SESSION_BUS_ADDRESS" >"$ORVEX_DIR/bus.tmp" && mv "$ORVEX_DIR/bus.tmp" "$ORVEX_DIR/bus"
while kill -0 "$ORVEX_OWNER" 2>/dev/null; do sleep 1; done
kill -KILL 0
)";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

SoundSession::SoundSession() {
  const std::string runtime = dir_.file("runtime");
  ::mkdir(runtime.c_str(), 0700);
  ::mkdir(dir_.file("home").c_str(), 0700);
  ChildOptions child;
  child.argv = {"dbus-run-session", "--", "bash", "-c", kSessionScript};
  child.env = childEnvironment(
      "", {"HOME=" + dir_.file("home"), "XDG_RUNTIME_DIR=" + runtime, "ORVEX_DIR=" + dir_.path(),
           "ORVEX_SOUND_SERVICES=" + std::string(kSoundServicesScript),
           "ORVEX_OWNER=" + std::to_string(::getpid())});
  child.stdoutFile = dir_.file("session.log");
  child.stderrFile = dir_.file("session.log");
  process_ = std::make_unique<ChildProcess>(child);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline && process_->running()) {
    bus_ = readFile(dir_.file("bus"));
    if (!bus_.empty() && tool({"pactl", "get-default-sink"}).find("orvex_speakers") == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string why = log();
  process_->stop();
  throw std::runtime_error("the sound services did not start: " + why);
}

SoundSession::~SoundSession() { process_->stop(); }

std::vector<std::string> SoundSession::environment(const std::vector<std::string>& base) const {
  auto ours = [](const std::string& entry) {
    for (const char* name : {"XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=", "PULSE_SERVER=",
                             "PULSE_CLIENTCONFIG=", "PIPEWIRE_REMOTE=", "HOME="}) {
      if (entry.rfind(name, 0) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (const std::string& entry : base) {
    if (!ours(entry)) env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + dir_.file("runtime"));
  env.push_back("HOME=" + dir_.file("home"));
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_);
  env.push_back("PULSE_CLIENTCONFIG=" + dir_.file("pulse-client.conf"));
  return env;
}

std::string SoundSession::tool(const std::vector<std::string>& argv) const {
  const CommandResult r =
      runCommand(argv, environment(childEnvironment("", {"LC_ALL=C"})), {}, Millis(10000));
  return r.status.success() ? r.out : "";
}

bool SoundSession::stallGraph(Millis forHowLong) {
  const std::vector<pid_t> daemons = processesInGroup(process_->pid(), "pipewire");
  if (daemons.size() != 1) return false;
  ::kill(daemons[0], SIGSTOP);
  std::this_thread::sleep_for(forHowLong);
  ::kill(daemons[0], SIGCONT);
  return true;
}

std::string SoundSession::log() const {
  return readFile(dir_.file("session.log")) + readFile(dir_.file("pipewire.log")) +
         readFile(dir_.file("wireplumber.log")) + readFile(dir_.file("pipewire-pulse.log"));
}

std::unique_ptr<ChildProcess> playTone(const std::vector<std::string>& env,
                                       const std::string& path) {
  writeTone(path, 440, 20);
  ChildOptions player;
  player.argv = {"paplay", path};
  player.env = env;
  auto playing = std::make_unique<ChildProcess>(player);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return playing;
}

}  // namespace orvex::test
