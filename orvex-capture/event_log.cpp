#include "orvex-capture/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace orvex::capture {

EventLog::EventLog(const std::optional<std::string>& path) {
  if (!path) return;
  fd_ = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  // O_CREAT's mode applies only to a new file; an existing log that was
  // readable by others is narrowed too before anything is written to it.
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600) {
    (void)::fchmod(fd_, 0600);
  }
}

EventLog::~EventLog() { close(); }

bool EventLog::isOpen() {
  std::lock_guard<std::mutex> guard(lock_);
  return fd_ >= 0 && !closed_;
}

void EventLog::write(const JsonObject& record) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0 || closed_) return;
  }
  std::string line;
  try {
    line = toJson(JsonValue(record), JsonOptions{.sortKeys = true});
  } catch (const JsonEncodingError&) {
    return;
  }
  line.push_back('\n');

  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ < 0 || closed_) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failed write loses this record only
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void EventLog::close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_) return;
  closed_ = true;
  // Closed once only: a second close(2) could hit a descriptor that another
  // thread has opened since.
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = -1;
}

}  // namespace orvex::capture
