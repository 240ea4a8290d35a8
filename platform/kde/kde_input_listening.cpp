#include "platform/kde/kde_input_listening.h"

#include "platform/kde/kwin_pointer_script.h"
#include "platform/kde/kwin_scripts.h"
#include "platform/platform_error.h"

namespace orvex::kde {

KdePointerState::KdePointerState() = default;

KdePointerState::~KdePointerState() { stopFollowing(); }

void KdePointerState::startFollowing() {
  std::lock_guard guard(followLock_);
  if (stopped_ || script_) return;
  clearLeftoverKWinScripts();
  try {
    script_ = std::make_unique<KWinScript>(
        "pointer", pointerScriptSource, [this](const std::string& report) {
          const std::optional<Point> p = parsePointerReport(report);
          if (!p) return;
          std::lock_guard position(positionLock_);
          position_ = p;
        });
  } catch (const PlatformError&) {
    // No script, no positions: the log gets no pointer records rather than
    // made-up ones.
  }
}

void KdePointerState::stopFollowing() {
  std::lock_guard guard(followLock_);
  stopped_ = true;
  if (script_) script_->unload();
}

std::optional<PointerReading> KdePointerState::read() {
  std::lock_guard guard(positionLock_);
  if (!position_) return std::nullopt;
  return PointerReading{*position_, 0};
}

}  // namespace orvex::kde
