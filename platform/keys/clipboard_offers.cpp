#include "platform/keys/clipboard_offers.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace orvex::keys {

bool writeText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> readText(int fd, std::chrono::milliseconds limit) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(limit.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

ClipboardOffers::Transfer ClipboardOffers::transferStarted() {
  std::lock_guard lock(mutex_);
  ++inFlight_;
  transferred_.notify_all();
  return Transfer{offered_, generation_, ++requested_};
}

void ClipboardOffers::transferEnded(const Transfer& transfer, bool written) {
  std::lock_guard lock(mutex_);
  --inFlight_;
  if (written && transfer.generation == generation_) {
    ++transfers_;
    if (transfer.index > pasteMark_) pasteDone_ = true;
  }
  transferred_.notify_all();
}

bool ClipboardOffers::offerLocked(const std::string& text, std::unique_lock<std::mutex>& lock,
                                  bool interruptible) {
  // A copy still being taken of the earlier offer could end after the new
  // one's and win in the reader (a clipboard manager keeps the copy that
  // completed last).
  transferred_.wait_for(lock, timing_.drainLimit, [this] { return inFlight_ == 0; });
  offered_ = text;
  ++generation_;
  transfers_ = 0;
  requested_ = 0;
  lock.unlock();
  const bool announced = announce(text);
  lock.lock();
  if (!announced) return false;
  transferred_.wait_for(lock, timing_.firstCopyLimit,
                        [&] { return transfers_ >= 1 || (interruptible && interrupted_); });
  // Others may take a copy of a new owner too: the requests must have
  // settled before the paste, whose request is the next one.
  for (;;) {
    const uint64_t seen = requested_;
    const bool more = transferred_.wait_for(
        lock, interruptible ? timing_.settle : timing_.finalSettle,
        [&] { return requested_ != seen || (interruptible && interrupted_); });
    if (!more || (interruptible && interrupted_)) break;
  }
  pasteMark_ = requested_;
  pasteDone_ = false;
  return true;
}

bool ClipboardOffers::offer(const std::string& text) {
  std::unique_lock lock(mutex_);
  if (interrupted_) return false;
  if (!offeredOnce_) {
    offeredOnce_ = true;
    lock.unlock();
    const std::optional<std::string> previous = readCurrentText();
    lock.lock();
    if (previous && !previous->empty()) previous_ = previous;
  }
  // Interrupted: no paste key may follow.
  return offerLocked(text, lock, true) && !interrupted_;
}

bool ClipboardOffers::waitForPaste() {
  std::unique_lock lock(mutex_);
  // The manager's copy (when it came in time) and the paste's.
  transferred_.wait_for(lock, timing_.pasteLimit, [this] { return pasteDone_ || interrupted_; });
  return pasteDone_;
}

void ClipboardOffers::restore() {
  std::unique_lock lock(mutex_);
  if (!offeredOnce_ || !previous_) return;
  const std::string previous = *previous_;
  previous_.reset();
  offerLocked(previous, lock, false);
  transferred_.wait_for(lock, timing_.drainLimit, [this] { return inFlight_ == 0; });
}

bool ClipboardOffers::offerWasCopied() {
  std::lock_guard lock(mutex_);
  return transfers_ > 0;
}

void ClipboardOffers::interrupt() {
  std::lock_guard lock(mutex_);
  interrupted_ = true;
  transferred_.notify_all();
}

}  // namespace orvex::keys
