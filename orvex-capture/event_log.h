#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "common/json_writer.h"

namespace orvex::capture {

// The JSON-lines file beside the movie that the input watcher fills: one
// record per line, keys sorted, in the order of the write() calls. Without a
// path, or when the file cannot be opened, records are discarded silently;
// the recording itself never depends on the log.
//
// Threads: write() runs on the main run loop, close() on the finalisation
// thread; lock_ makes each line and the close mutually exclusive, so the
// last line is never cut by the close.
class EventLog {
 public:
  // Creates the file, or empties an existing one, readable and writable by
  // the owner alone (mode 0600): with --keys it holds what the user typed.
  explicit EventLog(const std::optional<std::string>& path);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // One record as one complete line; dropped when it cannot be encoded or
  // arrives after close().
  void write(const JsonObject& record);

  // Final: the file is closed once; later writes and closes do nothing.
  void close();

  bool isOpen();

 private:
  std::mutex lock_;
  int fd_ = -1;          // guarded by lock_; -1 when there is no file
  bool closed_ = false;  // guarded by lock_
};

}  // namespace orvex::capture
