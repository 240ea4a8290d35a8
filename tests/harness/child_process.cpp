#include "tests/harness/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvex::test {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return "exit status " + std::to_string(code);
  return std::string("signal ") + (signal > 0 ? strsignal(signal) : "?");
}

bool LineReader::fill(Millis timeout) {
  if (fd_ < 0 || end_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char chunk[4096];
  ssize_t n;
  do {
    n = ::read(fd_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    end_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> LineReader::readLine(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (end_) {
      if (buffer_.empty()) return std::nullopt;
      std::string line;
      line.swap(buffer_);
      return line;
    }
    if (!fill(Millis(remainingMillis(deadline))) && !end_) return std::nullopt;
  }
}

std::string LineReader::readAll(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (!end_ && (fill(Millis(remainingMillis(deadline))) || end_)) {
  }
  std::string all;
  all.swap(buffer_);
  return all;
}

ChildProcess::ChildProcess(const ChildOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("ChildProcess: no program given");
  // A child that goes away must not take the test down with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  // Everything the child needs is prepared before fork: between fork and
  // exec only async-signal-safe calls are made.
  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
  auto makePipe = [](int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  };
  makePipe(execPipe);
  if (options.pipeStdin) makePipe(inPipe);
  if (options.pipeStdout) makePipe(outPipe);
  if (options.pipeStderr) makePipe(errPipe);
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  auto openLog = [](const std::string& path) {
    return path.empty() ? -1
                        : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  };
  int outFile = options.pipeStdout ? -1 : openLog(options.stdoutFile);
  int errFile = options.pipeStderr ? -1 : openLog(options.stderrFile);
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGPIPE, SIGINT, SIGTERM}) std::signal(s, SIG_DFL);
    ::dup2(options.pipeStdin ? inPipe[0] : devNull, 0);
    if (options.pipeStdout) ::dup2(outPipe[1], 1);
    if (outFile >= 0) ::dup2(outFile, 1);
    if (options.pipeStderr) ::dup2(errPipe[1], 2);
    if (errFile >= 0) ::dup2(errFile, 2);
    for (auto [from, to] : options.inheritFds) {
      if (from == to) {
        ::fcntl(to, F_SETFD, 0);
      } else {
        ::dup2(from, to);
      }
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    int error = errno;
    ssize_t ignored = ::write(execPipe[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }

  pid_ = pid;
  ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
  for (int fd : {inPipe[0], outPipe[1], errPipe[1], execPipe[1], devNull, outFile, errFile}) {
    if (fd >= 0) ::close(fd);
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(execPipe[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(execPipe[0]);
  stdin_ = inPipe[1];
  stdout_ = outPipe[0];
  stderr_ = errPipe[0];
  out_ = LineReader(stdout_);
  err_ = LineReader(stderr_);
  if (n == static_cast<ssize_t>(sizeof error)) {
    stop();
    throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(error));
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_) stop();
}

bool ChildProcess::writeStdin(std::string_view text) {
  while (!text.empty() && stdin_ >= 0) {
    ssize_t n = ::write(stdin_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return text.empty();
}

void ChildProcess::closeStdin() { closeFd(stdin_); }

std::optional<ExitStatus> ChildProcess::waitFor(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (!status_) {
    // WNOWAIT keeps the ended leader as a zombie: its pid, and so the group
    // id, cannot be reused before the group is cleaned up and it is reaped.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      ExitStatus status;
      status.exited = info.si_code == CLD_EXITED;
      if (status.exited) {
        status.code = info.si_status;
      } else {
        status.signal = info.si_status;
      }
      status_ = status;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Millis(2));
  }
  return status_;
}

void ChildProcess::signalGroup(int signal) {
  if (!reaped_) ::kill(-pid_, signal);
}

ExitStatus ChildProcess::stop(Millis grace) {
  if (!reaped_) {
    if (!waitFor(Millis(0))) {
      signalGroup(SIGTERM);
      if (!waitFor(grace)) {
        signalGroup(SIGKILL);
        waitFor(Millis(60000));
      }
    }
    ::kill(-pid_, SIGKILL);  // anything the leader left in its group
    int ignored = 0;
    ::waitpid(pid_, &ignored, 0);
    reaped_ = true;
  }
  closeFd(stdin_);
  closeFd(stdout_);
  closeFd(stderr_);
  out_ = LineReader();
  err_ = LineReader();
  return status_.value_or(ExitStatus{});
}

ChildOptions pipedChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ChildOptions options;
  options.argv = argv;
  options.env = env;
  options.pipeStdin = true;
  options.pipeStdout = true;
  options.pipeStderr = true;
  return options;
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::string_view stdinText, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  ChildProcess child(pipedChild(argv, env));
  CommandResult result;

  // stdin, stdout and stderr are served together, so a child that writes a
  // lot before reading (or never reads) cannot deadlock against us.
  std::string_view pending = stdinText;
  if (pending.empty()) child.closeStdin();
  if (child.stdinFd() >= 0) ::fcntl(child.stdinFd(), F_SETFL, O_NONBLOCK);
  int outFd = child.stdoutFd(), errFd = child.stderrFd();
  while (outFd >= 0 || errFd >= 0 || child.stdinFd() >= 0) {
    int left = remainingMillis(deadline);
    if (left == 0) break;
    pollfd fds[3] = {{child.stdinFd(), POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (::poll(fds, 3, left) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      ssize_t n = ::write(child.stdinFd(), pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) child.closeStdin();
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 1 ? result.out : result.err).append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (i == 1 ? outFd : errFd) = -1;
      }
    }
  }
  auto status = child.waitFor(Millis(remainingMillis(deadline)));
  if (!status) {
    result.timedOut = true;
    result.status = child.stop(Millis(500));
  } else {
    result.status = *status;
  }
  return result;
}

std::vector<ProcessStat> allProcesses() {
  std::vector<ProcessStat> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::ifstream file(entry.path().string() + "/stat");
    std::stringstream text;
    text << file.rdbuf();
    const std::string stat = text.str();
    // pid (comm) state ppid pgrp ...
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    ProcessStat p;
    rest >> state >> p.parent >> p.group;
    p.pid = static_cast<pid_t>(std::stol(stat.substr(0, open)));
    p.name = stat.substr(open + 1, close - open - 1);
    found.push_back(p);
  }
  return found;
}

std::vector<pid_t> processesInGroup(pid_t group, const std::string& name) {
  std::vector<pid_t> found;
  for (const ProcessStat& p : allProcesses()) {
    if (p.group == group && p.name == name) found.push_back(p.pid);
  }
  return found;
}

}  // namespace orvex::test
