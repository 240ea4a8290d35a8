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
  SessionBusSigns bus;                        // what the session bus has
  std::optional<Desktop> expected;            // absent: an error
  bool busAsked;                              // whether the bus had to be asked
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class DesktopChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DesktopChoiceTable, ChoosesTheBackend) {
  const ChoiceCase& c = GetParam();
  int asked = 0;
  const DesktopChoice choice = chooseDesktop(c.requested, c.waylandDisplay, [&] {
    ++asked;
    return c.bus;
  });
  EXPECT_EQ(choice.desktop, c.expected);
  EXPECT_EQ(asked, c.busAsked ? 1 : 0);
  if (!c.expected) {
    EXPECT_FALSE(choice.error.empty());
  }
}

constexpr SessionBusSigns kNone{false, false};
constexpr SessionBusSigns kGnome{true, false};
constexpr SessionBusSigns kKde{false, true};
constexpr SessionBusSigns kBoth{true, true};

INSTANTIATE_TEST_SUITE_P(
    Environments, DesktopChoiceTable,
    ::testing::Values(
        ChoiceCase{"plain X11", std::nullopt, std::nullopt, kNone, Desktop::x11, false},
        ChoiceCase{"GNOME on Wayland", std::nullopt, "wayland-0", kGnome, Desktop::gnome, true},
        ChoiceCase{"KDE on Wayland", std::nullopt, "wayland-0", kKde, Desktop::kde, true},
        ChoiceCase{"Mutter's screen cast wins over a KWin name", std::nullopt, "wayland-0", kBoth,
                   Desktop::gnome, true},
        ChoiceCase{"another Wayland desktop: Xwayland through X11", std::nullopt, "wayland-0",
                   kNone, Desktop::x11, true},
        ChoiceCase{"empty WAYLAND_DISPLAY", std::nullopt, "", kBoth, Desktop::x11, false},
        ChoiceCase{"desktops on the bus but no Wayland display", std::nullopt, std::nullopt, kBoth,
                   Desktop::x11, false},
        ChoiceCase{"x11 requested on GNOME", "x11", "wayland-0", kGnome, Desktop::x11, false},
        ChoiceCase{"gnome requested without any sign of it", "gnome", std::nullopt, kNone,
                   Desktop::gnome, false},
        ChoiceCase{"kde requested without any sign of it", "kde", std::nullopt, kNone, Desktop::kde,
                   false},
        ChoiceCase{"unknown desktop", "plasma", "wayland-0", kKde, std::nullopt, false},
        ChoiceCase{"empty request", "", std::nullopt, kNone, std::nullopt, false}));

TEST(DesktopChoice, UnknownDesktopNamesTheChoices) {
  EXPECT_EQ(chooseDesktop("sway", std::nullopt, [] { return kNone; }).error,
            "Unknown desktop: sway (use x11, gnome or kde)");
}

TEST(DesktopChoice, NamesEachDesktop) {
  EXPECT_STREQ(desktopName(Desktop::x11), "x11");
  EXPECT_STREQ(desktopName(Desktop::gnome), "gnome");
  EXPECT_STREQ(desktopName(Desktop::kde), "kde");
}

}  // namespace
}  // namespace orvex
