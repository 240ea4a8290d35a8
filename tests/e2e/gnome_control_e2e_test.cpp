// orvex-sck-mjpeg --control on a headless GNOME Shell session of the file's
// own: what the GTK 4 fixture window receives through Mutter's
// remote-desktop service, where the shell's pointer ends up, and that
// nothing is left held.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/control_window_test.h"
#include "tests/harness/environment.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/gnome_session_test.h"
#include "tests/harness/input_log.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr unsigned kShiftMask = 1;         // GDK_SHIFT_MASK
constexpr unsigned kControlMask = 4;       // GDK_CONTROL_MASK
constexpr unsigned kButtonMasks = 0x1f00;  // Clutter's buttons 1…5

class GnomeControl : public ControlWindowTest<GnomeSessionTest> {
 protected:
  // Switches the session's keyboard to one XKB layout and waits until the
  // shell's keymap has it: the y keysym then comes from the key the layout
  // puts it on (z's position on a German keyboard). Asked through a fixture
  // window of its own, closed again.
  void useLayout(const std::string& layout, unsigned yKeycode) {
    const CommandResult set = runCommand({"gsettings", "set", "org.gnome.desktop.input-sources",
                                          "sources", "[('xkb', '" + layout + "')]"},
                                         session_->environment());
    ASSERT_TRUE(set.status.success()) << set.err;
    const std::string probeLog = dir_.file("layout.jsonl");
    GtkFixture probe(*session_, {"--title", "layout probe", "--log", probeLog});
    // Focused through the program itself, as a new window may not be.
    runCommand({kSckMjpegProgram, "--control", "--match", "layout probe", "--action", "hover"},
               session_->environment(), "", Millis(60000));
    ASSERT_TRUE(eventually([&] {
      std::filesystem::resize_file(probeLog, 0);
      session_->pressKey(0x79);  // y
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (const json& e : ofType(readLog(probeLog), "keyPress")) {
        if (e["name"] == "y" && e["keycode"] == yKeycode) return true;
      }
      return false;
    })) << "the shell did not switch to "
        << layout;
  }

  // A window that reads the shell's clipboard (a window that owns it would
  // answer from its own copy). Opened before the windows of a test, as a
  // new window takes the focus.
  void openClipboardReader() {
    if (!reader_) {
      reader_ = std::make_unique<GtkFixture>(
          *session_, std::vector<std::string>{"--title", "clipboard reader"});
    }
  }

  // Makes text the clipboard's content, offered by the window of that
  // title: the shell takes the offer of a window only with the serial of
  // a recent press in it, so the program clicks its painted lower half
  // first (the text field keeps its focus).
  void setClipboard(GtkFixture& owner, const std::string& title, const std::string& text) {
    runCommand({kSckMjpegProgram, "--control", "--match", title, "--action", "click", "--y", "0.9"},
               session_->environment(), "", Millis(60000));
    owner.command("set-clipboard " + text);
    ASSERT_TRUE(eventually([&] { return answer(*reader_, "clipboard") == text; }));
  }

  // The shell's clipboard text, read by a window that does not own it.
  json clipboard() { return answer(*reader_, "clipboard"); }

  std::unique_ptr<GtkFixture> reader_;
};

TEST_F(GnomeControl, TapArrivesOnceAtTheWindowRelativePoint) {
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

TEST_F(GnomeControl, ClickActionsArriveAsTheirPressAndReleasePairs) {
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
    // The shell itself holds no button once the action is over.
    EXPECT_EQ(session_->pointer().value_or(GnomeSession::Pointer{0, 0, ~0u}).mask & kButtonMasks,
              0u);
    std::vector<json> events = waitForEvents("buttonPress", c.pairs);
    // GTK 4's click gesture reports no release of the secondary button
    // (the shell's mask above shows it was released): only presses count.
    if (c.button == 1) events = waitForEvents("buttonRelease", c.pairs);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    events = log();
    const std::vector<json> presses = ofType(events, "buttonPress");
    ASSERT_EQ(presses.size(), c.pairs) << json(events).dump();
    for (const json& e : buttonEvents(events)) EXPECT_EQ(e["button"], c.button);
    if (c.button != 1) continue;
    const std::vector<json> buttons = buttonEvents(events);
    ASSERT_EQ(buttons.size(), 2 * c.pairs) << json(events).dump();
    for (size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(buttons[i]["type"], i % 2 == 0 ? "buttonPress" : "buttonRelease");
    }
  }
}

TEST_F(GnomeControl, HoverLeavesThePointerThereWithoutAButton) {
  openFixture();
  const json result = controlOk({"--action", "hover", "--x", "0.3", "--y", "0.2"});
  const std::optional<GnomeSession::Pointer> pointer = session_->pointer();
  ASSERT_TRUE(pointer.has_value());
  EXPECT_NEAR(pointer->x, result["x"].get<double>(), 1.0);
  EXPECT_NEAR(pointer->y, result["y"].get<double>(), 1.0);
  const std::vector<json> moves = ofType(waitForEvents("motion", 1), "motion");
  ASSERT_FALSE(moves.empty());
  const json& last = moves.back();
  const auto [w, h] = size();
  EXPECT_NEAR(last["x"].get<double>(), w * 0.3, 1.0);
  EXPECT_NEAR(last["y"].get<double>(), h * 0.2, 1.0);
  EXPECT_TRUE(buttonEvents(log()).empty());
}

TEST_F(GnomeControl, DragAndSwipePressAtTheStartMoveHeldAndReleaseAtTheEnd) {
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

TEST_F(GnomeControl, ScrollOfFiveHundredSixtyPixelsArrivesAsElevenWheelClicksDown) {
  openFixture();
  controlOk({"--action", "scroll", "--dy", "560"});
  std::vector<json> events;
  const auto clicks = [&] {
    double down = 0;
    for (const json& e : ofType(events, "scroll")) down += e["dy"].get<double>();
    return down;
  };
  eventually([&] {
    events = log();
    return clicks() >= 11;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  events = log();
  EXPECT_DOUBLE_EQ(clicks(), 11.0) << json(events).dump();
  for (const json& e : ofType(events, "scroll")) {
    EXPECT_GT(e["dy"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(e["dx"].get<double>(), 0);
  }
}

TEST_F(GnomeControl, PressArrivesAsTheCombinationWithItsModifiersHeld) {
  openFixture();
  controlOk({"--action", "press", "--keys", "ctrl+shift+a"});
  // The key and both modifiers (the session's first, harmless key may or
  // may not arrive).
  const std::vector<json> events = waitForEvents("keyRelease", 3);
  std::vector<json> keys;
  for (const json& e : ofType(events, "keyPress")) {
    if (!isModifierKey(e)) keys.push_back(e);
  }
  ASSERT_EQ(keys.size(), 1u) << json(events).dump();
  EXPECT_EQ(keys[0]["name"], "A");
  EXPECT_EQ(keys[0]["state"].get<unsigned>() & (kShiftMask | kControlMask),
            kShiftMask | kControlMask);
  EXPECT_EQ(session_->pointer().value_or(GnomeSession::Pointer{0, 0, ~0u}).mask &
                (kShiftMask | kControlMask),
            0u);
}

// Characters of the layout, with Shift and AltGr as the layout needs them,
// typed on their keys: on a German keyboard y and z swap places and @ is
// AltGr+Q.
TEST_F(GnomeControl, TypeUsesTheKeysOfTheActiveLayout) {
  struct Case {
    std::string layout;
    unsigned yKeycode;  // evdev KEY_Y or KEY_Z, plus 8
    std::string text;
  };
  const std::vector<Case> cases = {
      {"de", 52, "Gr\xc3\xbc\xc3\x9f yz @ Tab\t{x}\n"},
      {"us", 29, "Hello, yz @ World!\t{x}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    useLayout(c.layout, c.yKeycode);
    openFixture();
    const CommandResult result = control({"--action", "type"}, c.text);
    ASSERT_TRUE(result.status.success()) << result.err;
    std::vector<json> events;
    eventually([&] {
      events = log();
      return typedText(events).size() >= c.text.size();
    });
    std::string expected = c.text;
    EXPECT_EQ(typedText(events), expected) << json(events).dump();
  }
}

TEST_F(GnomeControl, AWindowThatIsNotThereFailsAsOnX11WithoutPosting) {
  const CommandResult result = runCommand(
      {kSckMjpegProgram, "--control", "--match", "no window has this title", "--action", "tap"},
      session_->environment(), "", Millis(60000));
  EXPECT_TRUE(result.status.exited && result.status.code == 1) << result.status.describe();
  EXPECT_EQ(result.err, "No matching window for query: no window has this title\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(GnomeControl, InvalidUtf8OnStandardInputTypesNothing) {
  openFixture();
  const CommandResult result = control({"--action", "type"}, "ab\xff");
  EXPECT_TRUE(result.status.exited && result.status.code == 1) << result.status.describe();
  EXPECT_EQ(result.err, "Standard input is not valid UTF-8\n");
  EXPECT_EQ(result.out, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(typedText(log()), "");
}

// Characters outside the layout go through the clipboard, which holds its
// earlier text again once the program has ended; the terminal pastes with
// its own combination.
TEST_F(GnomeControl, TypeArrivesExactlyInATextFieldAndATerminalOnEveryLayout) {
  const std::string text =
      "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd "
      "\xe4\xb8\xad\xe6\x96\x87\n";
  const std::string earlier = "earlier clipboard text";
  for (const auto& [layout, yKeycode] :
       std::vector<std::pair<std::string, unsigned>>{{"de", 52}, {"us", 29}}) {
    SCOPED_TRACE(layout);
    useLayout(layout, yKeycode);
    const std::string fieldTitle = "text field " + layout;
    // Set by the window that has just opened and has the focus; read back by
    // it once it is no longer the owner.
    GtkFixture field(*session_, {"--title", fieldTitle, "--text"});
    field.command("set-clipboard " + earlier);
    ASSERT_TRUE(eventually([&] { return answer(field, "clipboard") == earlier; }));

    const std::string out = dir_.file("terminal-" + layout + ".txt");
    const std::string terminalTitle = "terminal " + layout;
    GtkFixture terminal(*session_, kVteFixtureProgram, {"--title", terminalTitle, "--out", out});

    for (const std::string& title : {fieldTitle, terminalTitle}) {
      SCOPED_TRACE(title);
      const CommandResult result =
          runCommand({kSckMjpegProgram, "--control", "--match", title, "--action", "type"},
                     session_->environment(), text, Millis(60000));
      ASSERT_TRUE(result.status.success()) << result.status.describe() << ": " << result.err;
      EXPECT_EQ(answer(field, "clipboard"), earlier);
    }
    EXPECT_TRUE(eventually([&] { return answer(field, "text") == text; }))
        << answer(field, "text").dump();
    std::string typed;
    EXPECT_TRUE(eventually([&] {
      std::ifstream in(out);
      typed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return typed == text;
    })) << json(typed).dump();
  }
}

TEST_F(GnomeControl, FillReplacesTheFieldsTextAndPressEnterAddsReturn) {
  const std::string title = "fill field";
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
// + the signal, nothing is held afterwards (the shell's masks are clear, the
// window saw the button's release, a held key would repeat) and the
// clipboard has its earlier text.
TEST_F(GnomeControl, ASignalMidGestureLeavesNothingHeldAndTheClipboardAsItWas) {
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
      title_ = "signal field " + std::to_string(c.signal);
      openClipboardReader();
      field = std::make_unique<GtkFixture>(*session_,
                                           std::vector<std::string>{"--title", title_, "--text"});
      setClipboard(*field, title_, earlier);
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

    const std::optional<GnomeSession::Pointer> pointer = session_->pointer();
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->mask & (kButtonMasks | kShiftMask | kControlMask), 0u) << pointer->mask;
    if (c.typing) {
      EXPECT_EQ(clipboard(), earlier);
      // A key left down would repeat in the field.
      const json before = answer(*field, "text");
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_EQ(answer(*field, "text"), before);
    } else {
      const std::vector<json> events = log();
      EXPECT_EQ(ofType(events, "buttonPress").size(), 1u);
      EXPECT_EQ(ofType(events, "buttonRelease").size(), 1u) << json(events).dump();
    }
  }
}

}  // namespace
}  // namespace orvex::test
