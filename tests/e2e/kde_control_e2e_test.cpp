// orvex-sck-mjpeg --control on a headless KWin session of the file's own,
// with the grant installed for the build tree's programs: what the GTK 4
// fixture window receives through KWin's fake input (its own input log is
// the judge), text the keymap lacks pasted through the clipboard, which
// holds its earlier text afterwards, and nothing left held after a signal.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/shared_control_tests.h"
#include "tests/harness/child_process.h"
#include "tests/harness/control_window_test.h"
#include "tests/harness/environment.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/input_log.h"
#include "tests/harness/kde_session_test.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

using nlohmann::json;

const std::string kUnicodeText =
    "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd "
    "\xe4\xb8\xad\xe6\x96\x87"
    "\n";

class KdeControl : public ControlWindowTest<KdeSessionTest> {
 protected:
  // A text field, and text as the clipboard's content. The clipboard is
  // set and read with wl-clipboard's tools through the data-control
  // protocol, which needs no focus (a GTK window reads the clipboard only
  // while it has the keyboard's).
  std::unique_ptr<GtkFixture> textFieldWithClipboard(const std::string& title,
                                                     const std::string& text) {
    auto field = std::make_unique<GtkFixture>(*session_,
                                              std::vector<std::string>{"--title", title, "--text"});
    // wl-copy serves the text from a process of its own until another
    // owner replaces it (or KWin goes): a session of its own, so that the
    // end of the command's process group does not end it, and no output
    // of ours kept open.
    const CommandResult copied = runCommand(
        {"bash", "-c", "setsid wl-copy -- \"$1\" </dev/null >/dev/null 2>&1", "copy", text},
        session_->environment(), "", Millis(20000));
    EXPECT_TRUE(copied.status.success()) << copied.err;
    EXPECT_TRUE(eventually([&] { return clipboard() == text; })) << clipboard().dump();
    return field;
  }

  // The clipboard's text; null when it holds none (KWin 5.27 tells a new
  // reader nothing at all then, and wl-paste waits).
  json clipboard() {
    const CommandResult pasted =
        runCommand({"wl-paste", "--no-newline"}, session_->environment(), "", Millis(3000));
    if (!pasted.status.success()) return json(nullptr);
    return json(pasted.out);
  }

  // KWin tells no client which buttons and modifiers it holds: the
  // window's own log and the next run's keys stand for it.
  void expectNoButtonHeld() const {}
  void expectNoModifierHeld() const {}

  // The window saw the button's release, no key repeats, the next run's
  // keys come without a modifier, and the clipboard has its earlier text.
  void expectNothingHeldAfterSignal(bool typing, GtkFixture* field, const std::string& earlier) {
    if (!typing) {
      const std::vector<json> events = waitForEvents("buttonRelease", 1);
      EXPECT_EQ(ofType(events, "buttonPress").size(), 1u);
      EXPECT_EQ(ofType(events, "buttonRelease").size(), 1u) << json(events).dump();
      return;
    }
    EXPECT_TRUE(eventually([&] { return clipboard() == earlier; })) << clipboard().dump();
    // A key left down would repeat in the field.
    const json before = answer(*field, "text");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(answer(*field, "text"), before);
    // A modifier left down would turn the next key into a shortcut or a
    // capital.
    const CommandResult next =
        runCommand({kSckMjpegProgram, "--control", "--match", title_, "--action", "type"},
                   session_->environment(), "z", Millis(60000));
    ASSERT_TRUE(next.status.success()) << next.err;
    EXPECT_TRUE(eventually([&] {
      return answer(*field, "text") == before.get<std::string>() + "z";
    })) << answer(*field, "text").dump();
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Kde, SharedControl, KdeControl);

TEST_F(KdeControl, HoverMovesThePointerThereWithoutAButton) {
  openFixture();
  controlOk({"--action", "hover", "--x", "0.3", "--y", "0.2"});
  const std::vector<json> moves = ofType(waitForEvents("motion", 1), "motion");
  ASSERT_FALSE(moves.empty());
  const auto [w, h] = size();
  EXPECT_TRUE(eventually([&] {
    const std::vector<json> now = ofType(log(), "motion");
    return std::abs(now.back()["x"].get<double>() - w * 0.3) <= 1.0 &&
           std::abs(now.back()["y"].get<double>() - h * 0.2) <= 1.0;
  })) << json(log()).dump();
  EXPECT_TRUE(buttonEvents(log()).empty());
}

// The same counts and signs as on X11 and GNOME: 560 pixels down are 11
// wheel clicks, each one step of the toolkit; a negative amount goes the
// other way.
TEST_F(KdeControl, ScrollArrivesAsWheelStepsWithTheCountsAndSignsOfTheOtherDesktops) {
  struct Case {
    std::vector<std::string> args;
    double dy;
    double dx;
  };
  const std::vector<Case> cases = {
      {{"--dy", "560"}, 11, 0},
      {{"--dy", "-120", "--dx", "100"}, -2, 2},
  };
  openFixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::filesystem::resize_file(logPath(), 0);
    std::vector<std::string> args = {"--action", "scroll"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    controlOk(args);
    std::vector<json> events;
    const auto sum = [&](const char* axis) {
      double total = 0;
      for (const json& e : ofType(events, "scroll")) total += e[axis].get<double>();
      return total;
    };
    eventually([&] {
      events = log();
      return std::abs(sum("dy")) >= std::abs(c.dy) && std::abs(sum("dx")) >= std::abs(c.dx);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    events = log();
    EXPECT_DOUBLE_EQ(sum("dy"), c.dy) << json(events).dump();
    EXPECT_DOUBLE_EQ(sum("dx"), c.dx) << json(events).dump();
    // Each event goes the amount's way (GTK may join clicks of one frame).
    for (const json& e : ofType(events, "scroll")) {
      EXPECT_GE(e["dy"].get<double>() * c.dy, 0.0) << e.dump();
      EXPECT_GE(e["dx"].get<double>() * c.dx, 0.0) << e.dump();
    }
  }
}

// Characters of the keymap on their keys, the rest pasted: the text arrives
// exactly, and the clipboard holds its earlier text once the program has
// ended.
TEST_F(KdeControl, TypeArrivesExactlyAndTheClipboardHoldsItsEarlierText) {
  const std::string earlier = "earlier clipboard text";
  const std::string title = "kde text field";
  std::unique_ptr<GtkFixture> field = textFieldWithClipboard(title, earlier);
  const CommandResult result =
      runCommand({kSckMjpegProgram, "--control", "--match", title, "--action", "type"},
                 session_->environment(), kUnicodeText, Millis(60000));
  ASSERT_TRUE(result.status.success()) << result.status.describe() << ": " << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(eventually([&] { return answer(*field, "text") == kUnicodeText; }))
      << answer(*field, "text").dump();
  EXPECT_EQ(clipboard(), earlier);
  // Still there a moment later, with the program long gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(clipboard(), earlier);
}

}  // namespace
}  // namespace orvex::test
