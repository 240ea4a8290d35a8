#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/input_listening.h"

namespace orvex::kde {

class KWinScript;

// The warnings of an event log on KWin: no interface of it lets a client
// observe the buttons, keys or wheel that go to other clients.
inline constexpr const char* kButtonsNotLogged =
    "buttons not logged: KWin does not let other programs observe them";
inline constexpr const char* kKeysNotLogged =
    "keys not logged: KWin does not let other programs observe them";

// The pointer as KWin sees it: a KWin script of ours reports
// workspace.cursorPos at every motion (global logical pixels, which serve
// as points); a reading is the last report. No button is ever read as
// held: KWin does not say (the watcher is told they are not logged). KWin
// does not say which cursor another client shows either: the shape is
// always "arrow".
//
// The script is loaded by startFollowing() (after clearing what killed runs
// left) and unloaded by stopFollowing(), the stop sequence's; reports run
// on the script's bus thread.
class KdePointerState final : public PointerState {
 public:
  KdePointerState();
  // Unloads the script.
  ~KdePointerState() override;
  void startFollowing() override;
  void stopFollowing() override;
  // Absent until the script's first report (and for good when it could not
  // be loaded: nothing is made up).
  std::optional<PointerReading> read() override;
  std::string cursorShape() override { return "arrow"; }

 private:
  std::mutex followLock_;  // guards stopped_, script_; held while loading
  bool stopped_ = false;
  std::unique_ptr<KWinScript> script_;
  std::mutex positionLock_;        // guards position_
  std::optional<Point> position_;  // the last report
};

}  // namespace orvex::kde
