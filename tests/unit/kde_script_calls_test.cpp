// What passes between a KWin script of ours and the recorder: who may call
// us, how a script's plugin name names its process, and the pointer
// script's source and reports.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/kde/kwin_pointer_script.h"
#include "platform/kde/kwin_script_calls.h"

namespace orvex::kde {
namespace {

TEST(KWinScriptCallsTest, OnlyTheConnectionThatOwnedKWinsNameIsTaken) {
  struct Case {
    const char* sender;
    const char* kwinOwner;
    bool taken;
  };
  for (const Case& c : {
           Case{":1.0", ":1.0", true}, Case{":1.7", ":1.0", false},  // another client on the bus
           Case{":1.00", ":1.0", false},                             // not the same name
           Case{"", ":1.0", false},                                  // no sender
           Case{"", "", false},                                      // KWin's owner unknown: nobody
           Case{"org.kde.KWin", "org.kde.KWin", false},  // a well-known name is no owner
       }) {
    EXPECT_EQ(isCallFromKWin(c.sender, c.kwinOwner), c.taken)
        << "sender " << c.sender << ", owner " << c.kwinOwner;
  }
}

TEST(KWinScriptCallsTest, APluginNameNamesItsProcessAndOtherNamesNone) {
  EXPECT_EQ(scriptPluginName("pointer", 4711), "orvex-pointer-4711");
  EXPECT_EQ(scriptOwnerPid(scriptPluginName("pointer", 4711)), std::optional<pid_t>(4711));
  EXPECT_EQ(scriptOwnerPid("orvex-window-bounds-12"), std::optional<pid_t>(12));
  for (const char* other :
       {"pointer-4711", "orvex-pointer-", "orvex-pointer-0", "orvex-pointer-47a",
        "orvex-pointer-+5", "orvex-4711", "orvex-../x-5", "orvex-Pointer-5", "kwin-orvex-pointer-5",
        "orvex-pointer-99999999999999"}) {
    EXPECT_EQ(scriptOwnerPid(other), std::nullopt) << other;
  }
}

TEST(KWinPointerScriptTest, ReportsAreTakenOnlyWithBothFiniteCoordinates) {
  struct Case {
    const char* report;
    std::optional<Point> position;
  };
  for (const Case& c : {
           Case{R"({"kind":"pointer","x":959,"y":539})", Point{959, 539}},
           Case{R"({"x":12.5,"kind":"pointer","y":-3})",
                Point{12.5, -3}},  // any order; off the left
           Case{R"({"kind":"pointer","x":1e3,"y":0,"extra":[1]})", Point{1000, 0}},
           Case{R"({"kind":"window","x":1,"y":2})", std::nullopt},
           Case{R"({"x":1,"y":2})", std::nullopt},
           Case{R"({"kind":"pointer","x":"1","y":2})", std::nullopt},
           Case{R"({"kind":"pointer","x":1})", std::nullopt},
           Case{R"({"kind":"pointer","x":null,"y":2})", std::nullopt},
           Case{R"([1,2])", std::nullopt},
           Case{R"({"kind":"pointer","x":1,"y":2)", std::nullopt},  // cut short
           Case{"", std::nullopt},
       }) {
    const std::optional<Point> p = parsePointerReport(c.report);
    ASSERT_EQ(p.has_value(), c.position.has_value()) << c.report;
    if (p) {
      EXPECT_EQ(p->x, c.position->x) << c.report;
      EXPECT_EQ(p->y, c.position->y) << c.report;
    }
  }
}

TEST(KWinPointerScriptTest, TheSourceCallsBackOurConnectionAndTakesNothingElseForAName) {
  const std::string source = pointerScriptSource(":1.42");
  EXPECT_NE(source.find("callDBus(\":1.42\", \"/org/orvex/KWinScript\", \"org.orvex.KWinScript\", "
                        "\"Report\""),
            std::string::npos)
      << source;
  EXPECT_NE(source.find("workspace.cursorPosChanged.connect(report);"), std::string::npos);
  // A report at once, before the first motion.
  EXPECT_NE(source.find("\n  report();\n"), std::string::npos);
  for (const char* bad : {"", ":", "org.kde.KWin", ":1.2\");evil(\"", ":1.2 x", ":1.2\n"}) {
    EXPECT_EQ(pointerScriptSource(bad), "") << bad;
  }
}

}  // namespace
}  // namespace orvex::kde
