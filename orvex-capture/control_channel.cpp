#include "orvex-capture/control_channel.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/unicode_text.h"
#include "orvex-capture/capture_options.h"

namespace orvex::capture {

ControlWord parseControlWord(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string word = lowercased(trimSpacesAndTabs(line));
  if (word == "stop") return ControlWord::stop;
  if (word == "pause") return ControlWord::pause;
  if (word == "resume") return ControlWord::resume;
  return ControlWord::other;
}

namespace {

// True when the reading ends (stop).
bool handleLine(std::string_view line, const ControlActions& actions) {
  switch (parseControlWord(line)) {
    case ControlWord::stop:
      return true;
    case ControlWord::pause:
      if (actions.pause) actions.pause();
      return false;
    case ControlWord::resume:
      if (actions.resume) actions.resume();
      return false;
    case ControlWord::other:
      return false;
  }
  return false;
}

}  // namespace

void readControlWords(int fd, const ControlActions& actions) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of input, or a read error: both mean stop
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
      if (handleLine(std::string_view(pending).substr(start, lf - start), actions)) {
        if (actions.stop) actions.stop();
        return;
      }
      start = lf + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) (void)handleLine(pending, actions);
  if (actions.stop) actions.stop();
}

void startCommandReader(ControlActions actions) {
  std::thread([actions = std::move(actions)] {
    pthread_setname_np(pthread_self(), "command-reader");
    readControlWords(STDIN_FILENO, actions);
  }).detach();
}

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockStopSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void installStopSignals(MainRunLoop& loop, std::function<void()> onSignal) {
  sigset_t set = stopSignals();
  int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  loop.watchReadable(fd, [fd, onSignal = std::move(onSignal)] {
    signalfd_siginfo info{};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) onSignal();
  });
}

void keepAlive(std::shared_ptr<void> object) {
  static std::mutex lock;
  static auto* kept = new std::vector<std::shared_ptr<void>>();  // never destroyed
  std::lock_guard<std::mutex> guard(lock);
  kept->push_back(std::move(object));
}

}  // namespace orvex::capture
