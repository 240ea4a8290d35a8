#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/gnome/bus_thread.h"
#include "platform/keys/clipboard_offers.h"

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
// back this way. The offers' bookkeeping is ClipboardOffers'.
class ClipboardPaste final : public keys::ClipboardOffers {
 public:
  // Enables the session's clipboard. Throws PlatformError (domain "GNOME").
  explicit ClipboardPaste(std::string sessionPath);
  ~ClipboardPaste() override;
  ClipboardPaste(const ClipboardPaste&) = delete;
  ClipboardPaste& operator=(const ClipboardPaste&) = delete;

  // Internal: a SelectionTransfer signal, on the clipboard's thread.
  void transferRequested(const std::string& mimeType, uint32_t serial);

 private:
  std::optional<std::string> readCurrentText() override;
  bool announce(const std::string& text) override;

  std::string sessionPath_;
  BusThread thread_;  // takes the transfer requests
};

}  // namespace orvex::gnome
