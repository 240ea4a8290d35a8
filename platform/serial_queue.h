#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvex {

// A serial work queue with its own thread: tasks run one at a time, in the
// order they were queued. Labels name the thread for debuggers.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> task);
  const std::string& label() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex
