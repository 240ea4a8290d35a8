#include "platform/main_run_loop.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace orvex {

struct MainRunLoop::Impl {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
};

MainRunLoop::MainRunLoop() : impl_(std::make_unique<Impl>()) {}
MainRunLoop::~MainRunLoop() = default;

void MainRunLoop::post(std::function<void()> task) { asio::post(impl_->context, std::move(task)); }

void MainRunLoop::after(std::chrono::nanoseconds delay, std::function<void()> task) {
  // The timer is created on the loop's thread and keeps itself alive until it fires.
  asio::post(impl_->context, [this, delay, task = std::move(task)]() mutable {
    auto timer = std::make_shared<asio::steady_timer>(impl_->context, delay);
    timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
      if (!ec) task();
    });
  });
}

namespace {

// Re-arms itself after every callback; lives as long as its pending wait.
struct ReadableWatch : std::enable_shared_from_this<ReadableWatch> {
  ReadableWatch(asio::io_context& context, int fd, std::function<void()> callback)
      : descriptor(context, fd), onReadable(std::move(callback)) {}

  void arm() {
    descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](const std::error_code& ec) {
                            if (ec) return;
                            self->onReadable();
                            self->arm();
                          });
  }

  asio::posix::stream_descriptor descriptor;
  std::function<void()> onReadable;
};

}  // namespace

void MainRunLoop::watchReadable(int fd, std::function<void()> onReadable) {
  asio::post(impl_->context, [this, fd, onReadable = std::move(onReadable)]() mutable {
    std::make_shared<ReadableWatch>(impl_->context, fd, std::move(onReadable))->arm();
  });
}

void MainRunLoop::runForever() {
  for (;;) {
    impl_->context.run();
    impl_->context.restart();
  }
}

}  // namespace orvex
