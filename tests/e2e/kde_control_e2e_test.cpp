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

constexpr unsigned kShiftMask = 1;    // GDK_SHIFT_MASK
constexpr unsigned kControlMask = 4;  // GDK_CONTROL_MASK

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
  std::unique_ptr<GtkFixture> fieldWithClipboard(const std::string& title,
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
};

TEST_F(KdeControl, TapArrivesOnceAtTheWindowRelativePoint) {
  openFixture();
  const json result = controlOk({"--action", "tap", "--x", "0.25", "--y", "0.75"});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["action"], "tap");

  const std::vector<json> events = waitForEvents("buttonRelease", 1);
  const std::vector<json> buttons = buttonEvents(events);
  ASSERT_EQ(buttons.size(), 2u) << json(events).dump();
  const auto [w, h] = size();
  for (const json& e : buttons) {
    EXPECT_EQ(e["button"], 1);
    EXPECT_NEAR(e["x"].get<double>(), w * 0.25, 1.0) << e.dump();
    EXPECT_NEAR(e["y"].get<double>(), h * 0.75, 1.0) << e.dump();
  }
  EXPECT_EQ(buttons[0]["type"], "buttonPress");
  EXPECT_EQ(buttons[1]["type"], "buttonRelease");
}

TEST_F(KdeControl, ClickActionsArriveAsTheirPressAndReleasePairs) {
  struct Case {
    std::string action;
    int button;
    size_t pairs;
  };
  const std::vector<Case> cases = {{"click", 1, 1}, {"double_click", 1, 2}, {"right_click", 3, 1}};
  openFixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    std::filesystem::resize_file(logPath(), 0);
    controlOk({"--action", c.action, "--x", "0.6", "--y", "0.4"});
    std::vector<json> events = waitForEvents("buttonPress", c.pairs);
    // GTK 4's click gesture reports no release of the secondary button:
    // only presses count there.
    if (c.button == 1) events = waitForEvents("buttonRelease", c.pairs);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    events = log();
    ASSERT_EQ(ofType(events, "buttonPress").size(), c.pairs) << json(events).dump();
    for (const json& e : buttonEvents(events)) EXPECT_EQ(e["button"], c.button);
    if (c.button != 1) continue;
    const std::vector<json> buttons = buttonEvents(events);
    ASSERT_EQ(buttons.size(), 2 * c.pairs) << json(events).dump();
    for (size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(buttons[i]["type"], i % 2 == 0 ? "buttonPress" : "buttonRelease");
    }
  }
}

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

TEST_F(KdeControl, DragAndSwipePressAtTheStartMoveHeldAndReleaseAtTheEnd) {
  openFixture();
  for (const std::string action : {"drag", "swipe"}) {
    SCOPED_TRACE(action);
    std::filesystem::resize_file(logPath(), 0);
    controlOk({"--action", action, "--x", "0.2", "--y", "0.3", "--x2", "0.8", "--y2", "0.7"});
    const std::vector<json> events = waitForEvents("buttonRelease", 1);
    const auto press = std::find_if(events.begin(), events.end(),
                                    [](const json& e) { return e["type"] == "buttonPress"; });
    const auto release = std::find_if(events.begin(), events.end(),
                                      [](const json& e) { return e["type"] == "buttonRelease"; });
    ASSERT_NE(press, events.end());
    ASSERT_NE(release, events.end());
    ASSERT_LT(press, release);
    const auto [w, h] = size();
    EXPECT_NEAR((*press)["x"].get<double>(), w * 0.2, 1.0);
    EXPECT_NEAR((*press)["y"].get<double>(), h * 0.3, 1.0);
    EXPECT_NEAR((*release)["x"].get<double>(), w * 0.8, 1.0);
    EXPECT_NEAR((*release)["y"].get<double>(), h * 0.7, 1.0);
    // Moves while the button is held, on the way from start to end.
    const auto moves =
        std::count_if(press, release, [](const json& e) { return e["type"] == "motion"; });
    EXPECT_GE(moves, 3) << json(events).dump();
    EXPECT_EQ(buttonEvents(events).size(), 2u);
  }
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

TEST_F(KdeControl, PressArrivesAsTheCombinationWithItsModifiersHeld) {
  openFixture();
  controlOk({"--action", "press", "--keys", "ctrl+shift+a"});
  const std::vector<json> events = waitForEvents("keyRelease", 3);
  std::vector<json> keys;
  for (const json& e : ofType(events, "keyPress")) {
    if (!isModifierKey(e)) keys.push_back(e);
  }
  ASSERT_EQ(keys.size(), 1u) << json(events).dump();
  EXPECT_EQ(keys[0]["name"], "A");
  EXPECT_EQ(keys[0]["state"].get<unsigned>() & (kShiftMask | kControlMask),
            kShiftMask | kControlMask);
}

// Characters of the keymap on their keys, the rest pasted: the text arrives
// exactly, and the clipboard holds its earlier text once the program has
// ended.
TEST_F(KdeControl, TypeArrivesExactlyAndTheClipboardHoldsItsEarlierText) {
  const std::string earlier = "earlier clipboard text";
  const std::string title = "kde text field";
  std::unique_ptr<GtkFixture> field = fieldWithClipboard(title, earlier);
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

TEST_F(KdeControl, FillReplacesTheFieldsTextAndPressEnterAddsReturn) {
  const std::string title = "kde fill field";
  GtkFixture field(*session_, {"--title", title, "--text"});
  const auto run = [&](const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {kSckMjpegProgram, "--control", "--match", title};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = runCommand(argv, session_->environment(), input, Millis(60000));
    EXPECT_TRUE(result.status.success()) << result.err;
  };
  run({"--action", "type"}, "first");
  ASSERT_TRUE(eventually([&] { return answer(field, "text") == "first"; }))
      << answer(field, "text").dump();
  run({"--action", "fill", "--press-enter"}, "second \xe2\x9c\x93");
  EXPECT_TRUE(eventually([&] { return answer(field, "text") == "second \xe2\x9c\x93\n"; }))
      << answer(field, "text").dump();
}

// SIGTERM or SIGINT in the middle of a gesture: the process ends with 128
// + the signal, the window saw the button's release, no key repeats, the
// next run's keys come without a modifier, and the clipboard has its
// earlier text.
TEST_F(KdeControl, ASignalMidGestureLeavesNothingHeldAndTheClipboardAsItWas) {
  const std::string earlier = "before the signal";
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += "Ab\xe2\x9c\x93 ";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    int signal;
    bool typing;
  };
  const std::vector<Case> cases = {
      {"SIGTERM mid-drag",
       {"--action", "drag", "--x", "0.1", "--x2", "0.9", "--duration", "2"},
       "",
       SIGTERM,
       false},
      {"SIGTERM mid-typing", {"--action", "type"}, longText, SIGTERM, true},
      {"SIGINT mid-typing", {"--action", "fill"}, longText, SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<GtkFixture> field;
    if (c.typing) {
      title_ = "kde signal field " + std::to_string(c.signal);
      field = fieldWithClipboard(title_, earlier);
    } else {
      openFixture();
    }
    ChildOptions options;
    options.argv = {kSckMjpegProgram, "--control", "--match", title_};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    options.env = session_->environment();
    options.pipeStdin = true;
    options.pipeStdout = true;
    options.pipeStderr = true;
    ChildProcess program(options);
    program.writeStdin(c.input);
    program.closeStdin();
    ASSERT_TRUE(eventually([&] {
      if (c.typing) return answer(*field, "text").get<std::string>().size() >= 12;
      return !ofType(log(), "buttonPress").empty();
    }));
    ::kill(program.pid(), c.signal);
    const std::optional<ExitStatus> status = program.waitFor(Millis(10000));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited) << status->describe();
    EXPECT_EQ(status->code, 128 + c.signal);
    EXPECT_EQ(program.out().readAll(Millis(1000)), "");

    if (!c.typing) {
      const std::vector<json> events = waitForEvents("buttonRelease", 1);
      EXPECT_EQ(ofType(events, "buttonPress").size(), 1u);
      EXPECT_EQ(ofType(events, "buttonRelease").size(), 1u) << json(events).dump();
      continue;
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
}

}  // namespace
}  // namespace orvex::test
