#pragma once

#include <optional>
#include <string>

#include "platform/gnome/gnome_windows.h"
#include "platform/input_listening.h"

namespace orvex::gnome {

// The pointer as GNOME Shell sees it, from the orvex extension (logical
// pixels of the global stage, which serve as points). The shell does not
// say which cursor a Wayland client shows, so the shape is always "arrow".
//
// There is no event tap on GNOME: GNOME Shell 43 hands the input meant for
// a Wayland window to the window before any event filter or signal a shell
// extension can attach to sees it (a filter on the stage sees only the
// shell's own user interface), so clicks are sampled with the pointer and
// keys and wheel turns are not observed.
class GnomePointerState final : public PointerState {
 public:
  explicit GnomePointerState(GnomeWindowSource& windows) : windows_(windows) {}
  std::optional<PointerReading> read() override;
  std::string cursorShape() override { return "arrow"; }

 private:
  GnomeWindowSource& windows_;
};

}  // namespace orvex::gnome
