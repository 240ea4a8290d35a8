#include "platform/desktop_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace orvex {
namespace {

struct ChoiceCase {
  const char* name;
  std::optional<std::string> requested;       // --desktop
  std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
  bool screenCastOnBus;
  std::optional<Desktop> expected;  // absent: an error
  bool busAsked;                    // whether the bus had to be asked
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class DesktopChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DesktopChoiceTable, ChoosesTheBackend) {
  const ChoiceCase& c = GetParam();
  bool asked = false;
  const DesktopChoice choice = chooseDesktop(c.requested, c.waylandDisplay, [&] {
    asked = true;
    return c.screenCastOnBus;
  });
  EXPECT_EQ(choice.desktop, c.expected);
  EXPECT_EQ(asked, c.busAsked);
  if (!c.expected) {
    EXPECT_FALSE(choice.error.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DesktopChoiceTable,
    ::testing::Values(
        ChoiceCase{"plain X11", std::nullopt, std::nullopt, false, Desktop::x11, false},
        ChoiceCase{"GNOME on Wayland", std::nullopt, "wayland-0", true, Desktop::gnome, true},
        ChoiceCase{"another Wayland desktop: Xwayland through X11", std::nullopt, "wayland-0",
                   false, Desktop::x11, true},
        ChoiceCase{"empty WAYLAND_DISPLAY", std::nullopt, "", true, Desktop::x11, false},
        ChoiceCase{"screen cast on the bus but no Wayland display", std::nullopt, std::nullopt,
                   true, Desktop::x11, false},
        ChoiceCase{"x11 requested on GNOME", "x11", "wayland-0", true, Desktop::x11, false},
        ChoiceCase{"gnome requested without any sign of it", "gnome", std::nullopt, false,
                   Desktop::gnome, false},
        ChoiceCase{"unknown desktop", "kde", "wayland-0", true, std::nullopt, false},
        ChoiceCase{"empty request", "", std::nullopt, false, std::nullopt, false}));

TEST(DesktopChoice, UnknownDesktopNamesItself) {
  const DesktopChoice choice = chooseDesktop("sway", std::nullopt, [] { return false; });
  EXPECT_EQ(choice.error, "Unknown desktop: sway (use x11 or gnome)");
}

}  // namespace
}  // namespace orvex
