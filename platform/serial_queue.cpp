#include "platform/serial_queue.h"

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <thread>

namespace orvex {

struct SerialQueue::Impl {
  std::string label;
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread;
};

SerialQueue::SerialQueue(std::string label) : impl_(std::make_unique<Impl>()) {
  impl_->label = std::move(label);
  impl_->thread = std::thread([impl = impl_.get()] {
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), impl->label.substr(0, 15).c_str());
    impl->context.run();
  });
}

SerialQueue::~SerialQueue() {
  impl_->work.reset();
  impl_->context.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void SerialQueue::async(std::function<void()> task) { asio::post(impl_->context, std::move(task)); }

const std::string& SerialQueue::label() const { return impl_->label; }

}  // namespace orvex
