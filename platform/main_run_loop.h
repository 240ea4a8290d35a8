#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace orvex {

// The main thread's run loop: posted tasks, timers and signal handlers run
// on it, one at a time.
class MainRunLoop {
 public:
  MainRunLoop();
  ~MainRunLoop();
  MainRunLoop(const MainRunLoop&) = delete;
  MainRunLoop& operator=(const MainRunLoop&) = delete;

  // Any thread.
  void post(std::function<void()> task);
  // Any thread; the task runs once after the delay.
  void after(std::chrono::nanoseconds delay, std::function<void()> task);
  // Any thread. Calls onReadable on the loop each time fd has data to read
  // (the callback reads it), for as long as the loop runs. The loop takes
  // ownership of fd.
  void watchReadable(int fd, std::function<void()> onReadable);
  // Runs the loop on the calling thread until the process exits.
  [[noreturn]] void runForever();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex
