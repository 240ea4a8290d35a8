#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/gnome/bus_thread.h"

namespace orvex::gnome {

// The clipboard of a remote-desktop session, for text the keyboard layout
// cannot type: the text is offered as the clipboard's content and the
// caller sends the paste key. Mutter asks for the content through
// SelectionTransfer signals, taken on a thread of its own: its clipboard
// manager takes a copy of every new owner, and the pasting application reads
// it once more (asynchronously: a key sent before its read ended would
// overtake the paste).
//
// The clipboard's text before the first offer is kept and offered again by
// restore(), which ends once Mutter's clipboard manager has its copy, so
// that it outlives our process. A clipboard without text cannot be given
// back this way.
class ClipboardPaste {
 public:
  // Enables the session's clipboard. Throws PlatformError (domain "GNOME").
  explicit ClipboardPaste(std::string sessionPath);
  ~ClipboardPaste();
  ClipboardPaste(const ClipboardPaste&) = delete;
  ClipboardPaste& operator=(const ClipboardPaste&) = delete;

  // Makes text the clipboard's content (keeping the previous text first,
  // once) and waits (bounded) until Mutter's clipboard manager has taken
  // its copy and no other request follows. False when Mutter refused the
  // offer.
  bool offer(const std::string& text);
  // Waits (bounded) until a transfer asked for after the offer had settled
  // (the paste's) was written and closed. False when none came.
  bool waitForPaste();
  // Offers the text the clipboard held before the first offer, and waits
  // (bounded) for the manager's copy. Nothing when nothing was offered or
  // the clipboard held no text. Idempotent.
  void restore();
  // Ends a wait in progress early; restore() still waits. Any thread.
  void interrupt();

  // Internal: a SelectionTransfer signal, on the clipboard's thread.
  void transferRequested(const std::string& mimeType, uint32_t serial);

 private:
  bool offerLocked(const std::string& text, std::unique_lock<std::mutex>& lock, bool interruptible);
  bool waitForTransfers(std::unique_lock<std::mutex>& lock, uint64_t count,
                        std::chrono::milliseconds limit, bool interruptible);

  std::string sessionPath_;
  BusThread thread_;  // takes the transfer requests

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

}  // namespace orvex::gnome
