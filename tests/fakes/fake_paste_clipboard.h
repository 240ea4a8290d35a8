#pragma once

// A fake of a desktop's paste clipboard and of the key sink typing posts
// to. Both write into one log, so a test sees offers, keys and waits in the
// order they happened.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/keys/paste_clipboard.h"

namespace orvex::fakes {

struct TypingLog {
  std::vector<std::string> entries;  // "+30", "-30", "offer é", "wait", "restore", "interrupt"
  std::set<uint32_t> refusedKeys;    // presses and releases of these keys fail
  bool key(uint32_t evdev, bool down) {
    if (refusedKeys.count(evdev) != 0) return false;
    entries.push_back((down ? "+" : "-") + std::to_string(evdev));
    return true;
  }
};

class FakePasteClipboard final : public keys::PasteClipboard {
 public:
  explicit FakePasteClipboard(TypingLog& log) : log_(log) {}

  bool acceptOffers = true;
  bool pasteRead = true;

  bool offer(const std::string& text) override {
    log_.entries.push_back("offer " + text);
    return acceptOffers;
  }
  bool waitForPaste() override {
    log_.entries.push_back("wait");
    return pasteRead;
  }
  void restore() override { log_.entries.push_back("restore"); }
  void interrupt() override { log_.entries.push_back("interrupt"); }

 private:
  TypingLog& log_;
};

}  // namespace orvex::fakes
