#pragma once

#include <string>

namespace orvex::keys {

// A desktop's clipboard as text typing uses it: for a character the
// keyboard layout cannot type, the text is offered as the clipboard's
// content and the typist sends the application's paste keys. The text the
// clipboard held before the first offer is kept and given back by
// restore().
class PasteClipboard {
 public:
  virtual ~PasteClipboard() = default;

  // Makes text the clipboard's content (keeping the previous text first,
  // once) and waits (bounded) until the desktop is ready for the paste.
  // False when the offer was refused or interrupted: no paste key may
  // follow.
  virtual bool offer(const std::string& text) = 0;
  // Waits (bounded) until the application has read the offered text. False
  // when it did not.
  virtual bool waitForPaste() = 0;
  // Offers the text the clipboard held before the first offer again, and
  // waits (bounded) until it outlives this process. Idempotent.
  virtual void restore() = 0;
  // Ends a wait in progress early; restore() still waits. Any thread.
  virtual void interrupt() = 0;
};

}  // namespace orvex::keys
