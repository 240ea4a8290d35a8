#include "platform/pipewire/stream_end.h"

namespace orvex::pipewire {

StreamEnd::~StreamEnd() { cancel(); }

void StreamEnd::sign(EndRank rank, int code, std::string description) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  if (!best_) {
    best_ = Sign{rank, code, std::move(description)};
    thread_ = std::thread([this] { run(); });
  } else if (rank > best_->rank) {
    best_ = Sign{rank, code, std::move(description)};
  }
}

bool StreamEnd::signalled() const {
  std::lock_guard lock(mutex_);
  return best_.has_value();
}

void StreamEnd::cancel() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // stopped from the report itself: it ends on its own
  } else {
    thread.join();
  }
}

void StreamEnd::run() {
  Sign told;
  {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, settle_, [this] { return cancelled_; });
    if (cancelled_) return;
    told = *best_;
    // Told: later signs change nothing, and a stop from the report itself
    // finds nothing left to wait for.
    cancelled_ = true;
  }
  report_(told.code, told.description);
}

}  // namespace orvex::pipewire
