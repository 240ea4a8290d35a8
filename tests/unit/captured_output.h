#pragma once

// Runs a piece of the tool with its standard output and standard error going
// to temporary files, and hands back what it wrote and its exit status.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace orvex::testing {

struct CapturedRun {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

namespace detail {

inline std::string readAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

class TempFiles {
 public:
  TempFiles() : out_(std::tmpfile()), err_(std::tmpfile()) {
    if (out_ == nullptr || err_ == nullptr) throw std::runtime_error("no temporary file");
  }
  ~TempFiles() {
    std::fclose(out_);
    std::fclose(err_);
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;

  int outFd() const { return fileno(out_); }
  int errFd() const { return fileno(err_); }
  void collect(CapturedRun& run) const {
    run.out = readAll(out_);
    run.err = readAll(err_);
  }

 private:
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace detail

// In this process: for code that returns.
inline CapturedRun captureOutput(const std::function<int()>& body) {
  detail::TempFiles files;
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  dup2(files.outFd(), STDOUT_FILENO);
  dup2(files.errFd(), STDERR_FILENO);
  const auto restore = [&] {
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
  };
  CapturedRun run;
  try {
    run.status = body();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  files.collect(run);
  return run;
}

// In a forked child: for code that may end the process itself.
inline CapturedRun captureInChild(const std::function<int()>& body) {
  detail::TempFiles files;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(files.outFd(), STDOUT_FILENO);
    dup2(files.errFd(), STDERR_FILENO);
    _exit(body());
  }
  int raw = 0;
  while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
  CapturedRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  files.collect(run);
  return run;
}

}  // namespace orvex::testing
