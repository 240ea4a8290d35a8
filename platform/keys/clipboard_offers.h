#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keys/paste_clipboard.h"

namespace orvex::keys {

// The bookkeeping of a clipboard that offers text for a paste, common to the
// desktops: a desktop asks for the offered text once per reader (its
// clipboard manager copies every new owner, others may too, and the pasting
// application reads once more, asynchronously: a key sent before its read
// ended would overtake the paste). The paste is the first request after the
// others have settled.
//
// A desktop's clipboard derives from it and supplies reading the current
// text, making our offer the selection, and serving each request on a
// thread of its own between transferStarted() and transferEnded().
class ClipboardOffers : public PasteClipboard {
 public:
  struct Timing {
    // How long a desktop whose clipboard manager copies at once is given
    // for that first copy (zero: no manager is waited for).
    std::chrono::milliseconds firstCopyLimit;
    // How long a copy still being written may take before the next offer
    // (or the end) goes on without it.
    std::chrono::milliseconds drainLimit;
    // A new owner's copies are taken once no request came for this long.
    std::chrono::milliseconds settle;
    // The last offer settles longer: a copy not finished when the program
    // ends is lost, and an application may still be asking for an
    // interrupted paste.
    std::chrono::milliseconds finalSettle;
    // The pasting application asks once it handles the paste key.
    std::chrono::milliseconds pasteLimit;
  };

  explicit ClipboardOffers(Timing timing) : timing_(timing) {}

  bool offer(const std::string& text) override;
  bool waitForPaste() override;
  void restore() override;
  void interrupt() override;

  // Whether any request for the offered text was written since the last
  // offer (someone took a copy).
  bool offerWasCopied();

 protected:
  // The clipboard's current text, read from its owner; absent when it has
  // none or cannot be read.
  virtual std::optional<std::string> readCurrentText() = 0;
  // Makes our offer of the text (its text types) the desktop's selection;
  // false when refused. Called without the lock.
  virtual bool announce(const std::string& text) = 0;

  struct Transfer {
    std::string text;
    uint64_t generation = 0;
    uint64_t index = 0;
  };
  // A reader asked for the offered text: what to write to it. Any thread.
  Transfer transferStarted();
  // The transfer was written (and closed) or failed. Any thread.
  void transferEnded(const Transfer& transfer, bool written);

 private:
  bool offerLocked(const std::string& text, std::unique_lock<std::mutex>& lock, bool interruptible);

  const Timing timing_;
  std::mutex mutex_;
  std::condition_variable transferred_;
  std::string offered_;                  // guarded by mutex_
  uint64_t generation_ = 0;              // offers made; guarded by mutex_
  uint64_t transfers_ = 0;               // transfers of the current offer done; guarded by mutex_
  uint64_t requested_ = 0;               // transfers of the current offer asked; guarded by mutex_
  uint64_t pasteMark_ = 0;               // requests before the paste key; guarded by mutex_
  bool pasteDone_ = false;               // a later request was written; guarded by mutex_
  int inFlight_ = 0;                     // transfers asked and not yet done; guarded by mutex_
  bool offeredOnce_ = false;             // guarded by mutex_
  std::optional<std::string> previous_;  // guarded by mutex_
  bool interrupted_ = false;             // guarded by mutex_
};

// Writes all of the text to a transfer's descriptor; false when it was
// closed or failed first.
bool writeText(int fd, const std::string& text);
// Everything the descriptor gives until its end; absent when it fails or
// gives nothing for that long.
std::optional<std::string> readText(int fd, std::chrono::milliseconds limit);

}  // namespace orvex::keys
