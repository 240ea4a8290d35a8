#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::test {

using Millis = std::chrono::milliseconds;

// How a process ended.
struct ExitStatus {
  bool exited = false;  // ended through exit(); code is valid
  int code = -1;
  int signal = 0;  // the signal that ended it, when not exited

  bool success() const { return exited && code == 0; }
  std::string describe() const;
};

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is a path or a name looked up in the child's PATH
  std::vector<std::string> env;   // the child's whole environment ("NAME=value")
  bool pipeStdin = false;         // otherwise stdin is /dev/null: tests never read a terminal
  bool pipeStdout = false;        // otherwise inherited, or stdoutFile
  bool pipeStderr = false;        // otherwise inherited, or stderrFile
  std::string stdoutFile;         // appended to when set and not piped
  std::string stderrFile;
  std::vector<std::pair<int, int>> inheritFds;  // parent descriptor -> number in the child
};

// Options for argv with env as its whole environment and its three
// standard streams piped.
ChildOptions pipedChild(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// Lines of a pipe, read with a deadline.
class LineReader {
 public:
  explicit LineReader(int fd = -1) : fd_(fd) {}
  // The next line without its line feed; nothing on timeout or at the end
  // of the stream (a last line without line feed is still returned).
  std::optional<std::string> readLine(Millis timeout);
  // Everything until the end of the stream or the timeout.
  std::string readAll(Millis timeout);
  bool atEnd() const { return end_ && buffer_.empty(); }

 private:
  bool fill(Millis timeout);  // false on timeout or end
  int fd_;
  std::string buffer_;
  bool end_ = false;
};

// A child process in a process group of its own. It gets SIGKILL when the
// thread that started it ends (PR_SET_PDEATHSIG), so a test killed by a
// timeout leaves nothing behind; start children from the test's main
// thread. The destructor stops the whole group: SIGTERM, then SIGKILL.
class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of text to the child's stdin pipe; false when it is closed.
  bool writeStdin(std::string_view text);
  void closeStdin();
  int stdinFd() const { return stdin_; }  // -1 once closed or when not piped
  int stdoutFd() const { return stdout_; }
  int stderrFd() const { return stderr_; }
  // Line readers of the stdout and stderr pipes.
  LineReader& out() { return out_; }
  LineReader& err() { return err_; }

  // The exit status once the child has ended, waiting at most timeout.
  std::optional<ExitStatus> waitFor(Millis timeout);
  bool running() { return !waitFor(Millis(0)).has_value(); }
  // Sends a signal to the whole group.
  void signalGroup(int signal);
  // SIGTERM to the group, then SIGKILL after grace; returns the leader's status.
  ExitStatus stop(Millis grace = Millis(2000));

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  LineReader out_;
  LineReader err_;
  std::optional<ExitStatus> status_;  // the leader has ended (still a zombie until reaped_)
  bool reaped_ = false;
};

struct CommandResult {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Runs a program to its end, feeding stdinText through a pipe (stdin is
// closed after it) and collecting both outputs. Past the timeout the
// process group is killed and timedOut is set.
CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::string_view stdinText = {}, Millis timeout = Millis(30000));

// The processes of a process group (a ChildProcess's pid) whose name (their
// comm) is name, for tests that take one of a session's services away.
// A process of the machine as /proc/PID/stat tells it.
struct ProcessStat {
  pid_t pid = 0;
  std::string name;  // comm
  pid_t parent = 0;
  pid_t group = 0;
};
std::vector<ProcessStat> allProcesses();
std::vector<pid_t> processesInGroup(pid_t group, const std::string& name);

}  // namespace orvex::test
