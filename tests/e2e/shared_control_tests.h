#pragma once

// The control tests that GNOME Shell and KWin pass alike. A desktop's test
// file instantiates them with its fixture, a ControlWindowTest of its
// session that also says what only its desktop can check:
//   void expectNoButtonHeld()      after a click action has returned
//   void expectNoModifierHeld()    after a key combination has returned
//   std::unique_ptr<GtkFixture> textFieldWithClipboard(title, text)
//                                  a text field with the focus, text on the
//                                  clipboard
//   void expectNothingHeldAfterSignal(bool typing, GtkFixture* field,
//                                     const std::string& earlier)
//                                  after the program ended on a signal mid
//                                  gesture: a drag (field null) or typing
//                                  into field, with earlier on the clipboard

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
#include "tests/harness/environment.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/input_log.h"
#include "tests/harness/programs.h"

namespace orvex::test {

constexpr unsigned kShiftMask = 1;    // GDK_SHIFT_MASK
constexpr unsigned kControlMask = 4;  // GDK_CONTROL_MASK

template <class Desktop>
class SharedControl : public Desktop {};

TYPED_TEST_SUITE_P(SharedControl);

TYPED_TEST_P(SharedControl, TapArrivesOnceAtTheWindowRelativePoint) {
  using nlohmann::json;
  this->openFixture();
  const json result = this->controlOk({"--action", "tap", "--x", "0.25", "--y", "0.75"});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["action"], "tap");

  const std::vector<json> events = this->waitForEvents("buttonRelease", 1);
  const std::vector<json> buttons = buttonEvents(events);
  ASSERT_EQ(buttons.size(), 2u) << json(events).dump();
  const auto [w, h] = this->size();
  for (const json& e : buttons) {
    EXPECT_EQ(e["button"], 1);
    EXPECT_NEAR(e["x"].get<double>(), w * 0.25, 1.0) << e.dump();
    EXPECT_NEAR(e["y"].get<double>(), h * 0.75, 1.0) << e.dump();
  }
  EXPECT_EQ(buttons[0]["type"], "buttonPress");
  EXPECT_EQ(buttons[1]["type"], "buttonRelease");
}

TYPED_TEST_P(SharedControl, ClickActionsArriveAsTheirPressAndReleasePairs) {
  using nlohmann::json;
  struct Case {
    std::string action;
    int button;
    size_t pairs;
  };
  const std::vector<Case> cases = {{"click", 1, 1}, {"double_click", 1, 2}, {"right_click", 3, 1}};
  this->openFixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    std::filesystem::resize_file(this->logPath(), 0);
    this->controlOk({"--action", c.action, "--x", "0.6", "--y", "0.4"});
    this->expectNoButtonHeld();
    std::vector<json> events = this->waitForEvents("buttonPress", c.pairs);
    // GTK 4's click gesture reports no release of the secondary button:
    // only presses count there.
    if (c.button == 1) events = this->waitForEvents("buttonRelease", c.pairs);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    events = this->log();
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

TYPED_TEST_P(SharedControl, DragAndSwipePressAtTheStartMoveHeldAndReleaseAtTheEnd) {
  using nlohmann::json;
  this->openFixture();
  for (const std::string action : {"drag", "swipe"}) {
    SCOPED_TRACE(action);
    std::filesystem::resize_file(this->logPath(), 0);
    this->controlOk({"--action", action, "--x", "0.2", "--y", "0.3", "--x2", "0.8", "--y2", "0.7"});
    const std::vector<json> events = this->waitForEvents("buttonRelease", 1);
    const auto press = std::find_if(events.begin(), events.end(),
                                    [](const json& e) { return e["type"] == "buttonPress"; });
    const auto release = std::find_if(events.begin(), events.end(),
                                      [](const json& e) { return e["type"] == "buttonRelease"; });
    ASSERT_NE(press, events.end());
    ASSERT_NE(release, events.end());
    ASSERT_LT(press, release);
    const auto [w, h] = this->size();
    EXPECT_NEAR((*press)["x"].template get<double>(), w * 0.2, 1.0);
    EXPECT_NEAR((*press)["y"].template get<double>(), h * 0.3, 1.0);
    EXPECT_NEAR((*release)["x"].template get<double>(), w * 0.8, 1.0);
    EXPECT_NEAR((*release)["y"].template get<double>(), h * 0.7, 1.0);
    // Moves while the button is held, on the way from start to end.
    const auto moves =
        std::count_if(press, release, [](const json& e) { return e["type"] == "motion"; });
    EXPECT_GE(moves, 3) << json(events).dump();
    EXPECT_EQ(buttonEvents(events).size(), 2u);
  }
}

TYPED_TEST_P(SharedControl, PressArrivesAsTheCombinationWithItsModifiersHeld) {
  using nlohmann::json;
  this->openFixture();
  this->controlOk({"--action", "press", "--keys", "ctrl+shift+a"});
  // The key and both modifiers (a session's first, harmless key may or may
  // not arrive).
  const std::vector<json> events = this->waitForEvents("keyRelease", 3);
  std::vector<json> keys;
  for (const json& e : ofType(events, "keyPress")) {
    if (!isModifierKey(e)) keys.push_back(e);
  }
  ASSERT_EQ(keys.size(), 1u) << json(events).dump();
  EXPECT_EQ(keys[0]["name"], "A");
  EXPECT_EQ(keys[0]["state"].get<unsigned>() & (kShiftMask | kControlMask),
            kShiftMask | kControlMask);
  this->expectNoModifierHeld();
}

TYPED_TEST_P(SharedControl, FillReplacesTheFieldsTextAndPressEnterAddsReturn) {
  const std::string title = "fill field";
  GtkFixture field(*this->session_, {"--title", title, "--text"});
  const auto run = [&](const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {kSckMjpegProgram, "--control", "--match", title};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result =
        runCommand(argv, this->session_->environment(), input, Millis(60000));
    EXPECT_TRUE(result.status.success()) << result.err;
  };
  run({"--action", "type"}, "first");
  ASSERT_TRUE(eventually([&] { return this->answer(field, "text") == "first"; }))
      << this->answer(field, "text").dump();
  run({"--action", "fill", "--press-enter"}, "second \xe2\x9c\x93");
  EXPECT_TRUE(eventually([&] { return this->answer(field, "text") == "second \xe2\x9c\x93\n"; }))
      << this->answer(field, "text").dump();
}

// SIGTERM or SIGINT in the middle of a gesture: the process ends with 128
// + the signal and prints nothing; then the desktop's fixture checks that
// nothing is held and the clipboard has its earlier text.
TYPED_TEST_P(SharedControl, ASignalMidGestureLeavesNothingHeldAndTheClipboardAsItWas) {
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
      this->title_ = "signal field " + std::to_string(c.signal);
      field = this->textFieldWithClipboard(this->title_, earlier);
    } else {
      this->openFixture();
    }
    std::vector<std::string> argv = {kSckMjpegProgram, "--control", "--match", this->title_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess program(pipedChild(argv, this->session_->environment()));
    program.writeStdin(c.input);
    program.closeStdin();
    ASSERT_TRUE(eventually([&] {
      if (c.typing) return this->answer(*field, "text").template get<std::string>().size() >= 12;
      return !ofType(this->log(), "buttonPress").empty();
    }));
    ::kill(program.pid(), c.signal);
    const std::optional<ExitStatus> status = program.waitFor(Millis(10000));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited) << status->describe();
    EXPECT_EQ(status->code, 128 + c.signal);
    EXPECT_EQ(program.out().readAll(Millis(1000)), "");
    this->expectNothingHeldAfterSignal(c.typing, field.get(), earlier);
    if (this->HasFatalFailure()) return;
  }
}

REGISTER_TYPED_TEST_SUITE_P(SharedControl, TapArrivesOnceAtTheWindowRelativePoint,
                            ClickActionsArriveAsTheirPressAndReleasePairs,
                            DragAndSwipePressAtTheStartMoveHeldAndReleaseAtTheEnd,
                            PressArrivesAsTheCombinationWithItsModifiersHeld,
                            FillReplacesTheFieldsTextAndPressEnterAddsReturn,
                            ASignalMidGestureLeavesNothingHeldAndTheClipboardAsItWas);

}  // namespace orvex::test
