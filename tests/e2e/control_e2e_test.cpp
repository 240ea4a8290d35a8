// orvex-sck-mjpeg --control against a real Xvfb, with and without a window
// manager: what the fixture window receives, where the pointer ends up
// (xdotool), and that nothing is left behind (no key or button down, the
// keyboard mapping as xmodmap read it before).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/environment.h"
#include "tests/harness/fixture_process.h"
#include "tests/harness/input_log.h"
#include "tests/harness/programs.h"
#include "tests/harness/x_tools.h"
#include "tests/harness/xvfb_server.h"

// After GoogleTest: Xlib's macros (None, Bool, Status) would clash with it.
#include <X11/Xlib.h>
#undef Bool
#undef Status
#undef None

namespace orvex::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kText = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";

bool isModifierKey(const json& e) {
  const std::string name = e.at("keysymName");
  return name == "Control_L" || name == "Shift_L" || name == "Alt_L";
}

// The text the key presses produced, modifier keys left out.
std::string typedText(const std::vector<json>& events) {
  std::string text;
  for (const json& e : ofType(events, "keyPress")) {
    if (!isModifierKey(e)) text += e.at("text").get<std::string>();
  }
  return text;
}

constexpr unsigned kButtonMasks =
    Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

class ControlTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { start({}); }

  void start(const XvfbOptions& options) {
    fixture_.reset();
    openbox_.reset();
    server_ = std::make_unique<XvfbServer>(options);
    if (managed()) openbox_ = std::make_unique<OpenboxSession>(*server_);
  }

  void openFixture(std::vector<std::string> extra = {}) {
    fixture_.reset();
    std::filesystem::remove(logPath());
    std::vector<std::string> args = {"--title",    "iPhone 15 Pro",  "--class", "sim,Simulator",
                                     "--geometry", "400x300+120+90", "--log",   logPath()};
    args.insert(args.end(), extra.begin(), extra.end());
    fixture_ = std::make_unique<Fixture>(*server_, args);
    mappingBefore_ = keyboardMapping();
  }

  void TearDown() override {
    fixture_.reset();
    openbox_.reset();
    server_.reset();
  }

  bool managed() const { return GetParam(); }
  std::string logPath() const { return dir_.file("input.jsonl"); }
  std::vector<json> log() const { return readLog(logPath()); }
  unsigned long window() const { return fixture_->window(); }

  CommandResult control(std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string> argv = {kSckMjpegProgram, "--control", "--window-id",
                                     std::to_string(window())};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, server_->environment(), input);
  }

  // Runs an action that must succeed; its parsed result line.
  json controlOk(std::vector<std::string> args, const std::string& input = "") {
    CommandResult result = control(args, input);
    EXPECT_TRUE(result.status.success()) << result.status.describe() << ": " << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    return json::parse(result.out);
  }

  std::string keyboardMapping() const {
    CommandResult dump = runTool(*server_, {"xmodmap", "-pke"});
    EXPECT_TRUE(dump.status.success()) << dump.err;
    return dump.out;
  }

  // No key or button down and the keyboard mapping as before the action.
  void expectNothingLeft() {
    Display* d = server_->display();
    char keys[32] = {};
    XQueryKeymap(d, keys);
    std::vector<int> down;
    for (int i = 0; i < 256; ++i) {
      if ((keys[i / 8] >> (i % 8)) & 1) down.push_back(i);
    }
    EXPECT_TRUE(down.empty()) << "keys still down, first " << down.front();
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(mask & kButtonMasks, 0u) << "a button is still down";
    EXPECT_EQ(keyboardMapping(), mappingBefore_) << "the keyboard mapping changed";
  }

  // The point at fractions of the window's outer frame, as the tools see it.
  std::pair<double, double> framePoint(double fx, double fy) const {
    const ToolRect frame = toolOuterFrame(*server_, window());
    return {static_cast<double>(frame.x) + static_cast<double>(frame.width) * fx,
            static_cast<double>(frame.y) + static_cast<double>(frame.height) * fy};
  }

  // Waits until the log holds count events of the type; the log then.
  std::vector<json> waitForEvents(const std::string& type, size_t count) {
    return test::waitForEvents(logPath(), type, count);
  }

  TempDir dir_;
  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<OpenboxSession> openbox_;
  std::unique_ptr<Fixture> fixture_;
  std::string mappingBefore_;
};

TEST_P(ControlTest, TapLandsOnceAtTheWindowRelativePoint) {
  openFixture();
  const json result = controlOk({"--x", "0.25", "--y", "0.75"});
  EXPECT_EQ(result.at("ok"), true);
  EXPECT_EQ(result.at("action"), "tap");
  EXPECT_EQ(result.at("windowId").get<unsigned long>(), window());
  EXPECT_EQ(result.at("pid").get<pid_t>(), fixture_->pid());
  EXPECT_FALSE(result.contains("x2"));
  EXPECT_FALSE(result.contains("y2"));

  const auto [x, y] = framePoint(0.25, 0.75);
  EXPECT_NEAR(result.at("x").get<double>(), x, 1e-9);
  EXPECT_NEAR(result.at("y").get<double>(), y, 1e-9);
  const std::vector<json> events = waitForEvents("buttonRelease", 1);
  const std::vector<json> presses = ofType(events, "buttonPress");
  const std::vector<json> releases = ofType(events, "buttonRelease");
  ASSERT_EQ(presses.size(), 1u);
  ASSERT_EQ(releases.size(), 1u);
  for (const json& e : {presses[0], releases[0]}) {
    EXPECT_EQ(e.at("button"), 1);
    EXPECT_EQ(e.at("window").get<unsigned long>(), window());
    EXPECT_LE(std::abs(e.at("rootX").get<double>() - x), 1.0);
    EXPECT_LE(std::abs(e.at("rootY").get<double>() - y), 1.0);
  }
  expectNothingLeft();
}

TEST_P(ControlTest, ClickFamilyButtonsAndHover) {
  openFixture();
  struct Case {
    std::string action;
    int button;
    size_t pairs;
  };
  const std::vector<Case> cases = {
      {"double_click", 1, 2},
      {"right_click", 3, 1},
      {"hover", 0, 0},
  };
  size_t pressesSoFar = 0;
  for (const Case& c : cases) {
    const json result = controlOk({"--action", c.action, "--x", "0.6", "--y", "0.4"});
    EXPECT_EQ(result.at("action"), c.action);
    pressesSoFar += c.pairs;
    const std::vector<json> events = waitForEvents("buttonRelease", pressesSoFar);
    const std::vector<json> presses = ofType(events, "buttonPress");
    const std::vector<json> releases = ofType(events, "buttonRelease");
    ASSERT_EQ(presses.size(), pressesSoFar) << c.action;
    ASSERT_EQ(releases.size(), pressesSoFar) << c.action;
    for (size_t i = pressesSoFar - c.pairs; i < pressesSoFar; ++i) {
      EXPECT_EQ(presses[i].at("button"), c.button) << c.action;
      EXPECT_EQ(releases[i].at("button"), c.button) << c.action;
    }
    // The pointer rests on the printed point, as a peer tool reads it.
    CommandResult location = runTool(*server_, {"xdotool", "getmouselocation"});
    int px = -1, py = -1;
    ASSERT_EQ(std::sscanf(location.out.c_str(), "x:%d y:%d", &px, &py), 2) << location.out;
    EXPECT_LE(std::abs(px - result.at("x").get<double>()), 1.0) << c.action;
    EXPECT_LE(std::abs(py - result.at("y").get<double>()), 1.0) << c.action;
    expectNothingLeft();
  }
}

TEST_P(ControlTest, ScrollGivesWheelClicks) {
  openFixture();
  struct Case {
    std::vector<std::string> args;
    int button;
    size_t clicks;
  };
  const std::vector<Case> cases = {
      {{}, 5, 11},                             // --dy 560 by default: down
      {{"--dy", "-100"}, 4, 2},                // up
      {{"--dy", "0", "--dx", "120"}, 7, 2},    // right
      {{"--dy", "0", "--dx", "-10.7"}, 6, 1},  // left, under one click's worth
  };
  size_t total = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--action", "scroll"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    controlOk(args);
    total += c.clicks;
    const std::vector<json> wheel = ofType(waitForEvents("wheel", total), "wheel");
    ASSERT_EQ(wheel.size(), total);
    for (size_t i = total - c.clicks; i < total; ++i) {
      EXPECT_EQ(wheel[i].at("button"), c.button);
      EXPECT_EQ(wheel[i].at("window").get<unsigned long>(), window());
    }
  }
  expectNothingLeft();
}

TEST_P(ControlTest, TypedTextArrivesExactly) {
  openFixture();
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string received;  // Return is "\r"
  };
  const std::vector<Case> cases = {
      {{"--action", "type"}, kText + "\n", kText + "\r"},
      {{"--action", "type", "--press-enter"}, "tab\tend\r\n", "tab\tend\r\r"},
  };
  std::string all;
  for (const Case& c : cases) {
    controlOk(c.args, c.input);
    all += c.received;
    std::vector<json> events;
    eventually([&] {
      events = log();
      return typedText(events).size() >= all.size();
    });
    EXPECT_EQ(typedText(events), all);
    expectNothingLeft();
  }
  // Line breaks arrive as the Return key, the tab as Tab.
  std::vector<std::string> names;
  for (const json& e : ofType(log(), "keyPress")) names.push_back(e.at("keysymName"));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Return"), 3);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Tab"), 1);
}

TEST_P(ControlTest, PressAndFillSendKeyCombinations) {
  openFixture();
  controlOk({"--action", "press", "--keys", "ctrl+shift+a"});
  std::vector<json> events = waitForEvents("keyRelease", 3);
  std::vector<json> presses = ofType(events, "keyPress");
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[2].at("keysym").get<int>(), 'A');
  EXPECT_EQ(presses[2].at("state").get<unsigned>() & (ControlMask | ShiftMask),
            static_cast<unsigned>(ControlMask | ShiftMask));
  expectNothingLeft();

  controlOk({"--action", "fill"}, "new");
  // Control-A reads as the text "\x01", once pressed, once for select-all.
  eventually([&] { return typedText(log()).size() >= 5; });
  events = log();
  presses = ofType(events, "keyPress");
  ASSERT_EQ(presses.size(), 3u + 2u + 3u);
  // The select-all combination (command is Control here) before the text.
  EXPECT_EQ(presses[3].at("keysymName"), "Control_L");
  EXPECT_EQ(presses[4].at("keysym").get<int>(), 'a');
  EXPECT_EQ(presses[4].at("state").get<unsigned>() & ControlMask,
            static_cast<unsigned>(ControlMask));
  EXPECT_EQ(typedText({presses.begin() + 5, presses.end()}), "new");
  // It clicked into the field first.
  EXPECT_EQ(ofType(events, "buttonPress").size(), 1u);
  expectNothingLeft();
}

TEST_P(ControlTest, DragPressesMovesHeldAndReleasesAtTheEnd) {
  openFixture();
  const json result =
      controlOk({"--action", "swipe", "--x", "0.2", "--y", "0.5", "--x2", "0.8", "--y2", "0.5"});
  EXPECT_EQ(result.at("action"), "drag");
  const auto [x1, y1] = framePoint(0.2, 0.5);
  const auto [x2, y2] = framePoint(0.8, 0.5);
  EXPECT_NEAR(result.at("x2").get<double>(), x2, 1e-9);
  EXPECT_NEAR(result.at("y2").get<double>(), y2, 1e-9);

  const std::vector<json> events = waitForEvents("buttonRelease", 1);
  size_t pressAt = events.size(), releaseAt = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].at("type") == "buttonPress") pressAt = i;
    if (events[i].at("type") == "buttonRelease") releaseAt = i;
  }
  ASSERT_LT(pressAt, releaseAt);
  EXPECT_LE(std::abs(events[pressAt].at("rootX").get<double>() - x1), 1.0);
  EXPECT_LE(std::abs(events[pressAt].at("rootY").get<double>() - y1), 1.0);
  EXPECT_LE(std::abs(events[releaseAt].at("rootX").get<double>() - x2), 1.0);
  EXPECT_LE(std::abs(events[releaseAt].at("rootY").get<double>() - y2), 1.0);
  // Between them the pointer moves right with the button held.
  int heldMoves = 0;
  double lastX = events[pressAt].at("rootX").get<double>();
  for (size_t i = pressAt + 1; i < releaseAt; ++i) {
    if (events[i].at("type") != "motion") continue;
    EXPECT_NE(events[i].at("state").get<unsigned>() & Button1Mask, 0u);
    EXPECT_GE(events[i].at("rootX").get<double>(), lastX);
    lastX = events[i].at("rootX").get<double>();
    ++heldMoves;
  }
  EXPECT_GE(heldMoves, 10);
  expectNothingLeft();
}

TEST_P(ControlTest, SignalMidGestureLeavesNothingBehind) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    int signal;
    std::function<bool(const std::vector<json>&)> underway;
  };
  const std::string longText =
      "\xc3\x80\xc3\x89\xc3\x8e\xc3\x95\xc3\x9c \xd0\x96\xd0\x97\xd0\x98 \xce\xb1\xce\xb2\xce\xb3 "
      "\xe4\xbd\xa0\xe5\xa5\xbd " +
      kText + kText;
  const std::vector<Case> cases = {
      {"SIGTERM mid-drag",
       {"--action", "drag", "--x", "0.1", "--x2", "0.9", "--duration", "2"},
       "",
       SIGTERM,
       [](const std::vector<json>& e) { return ofType(e, "buttonPress").size() == 1; }},
      {"SIGTERM mid-typing",
       {"--action", "type"},
       longText,
       SIGTERM,
       [](const std::vector<json>& e) { return ofType(e, "keyPress").size() >= 5; }},
      {"SIGINT mid-typing",
       {"--action", "fill"},
       longText,
       SIGINT,
       [](const std::vector<json>& e) { return ofType(e, "keyPress").size() >= 10; }},
  };
  for (const Case& c : cases) {
    openFixture();
    std::vector<std::string> argv = {kSckMjpegProgram, "--control", "--window-id",
                                     std::to_string(window())};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess program(pipedChild(argv, server_->environment()));
    program.writeStdin(c.input);
    program.closeStdin();
    ASSERT_TRUE(eventually([&] { return c.underway(log()); })) << c.name;
    ::kill(program.pid(), c.signal);
    const std::optional<ExitStatus> status = program.waitFor(Millis(10000));
    ASSERT_TRUE(status) << c.name;
    EXPECT_TRUE(status->exited) << c.name << ": " << status->describe();
    EXPECT_EQ(status->code, 128 + c.signal) << c.name;
    EXPECT_EQ(program.out().readAll(Millis(1000)), "") << c.name;
    expectNothingLeft();
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, ControlTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "openbox" : "bare";
                         });

// The cases below need one server setup each, without a window manager.
class ControlServerTest : public ControlTest {};

TEST_P(ControlServerTest, LateReaderStillGetsTheRightCharacters) {
  // It sleeps before each event it reads and answers _NET_WM_PING as toolkit
  // clients do.
  openFixture({"--read-delay", "50", "--answer-ping"});
  const std::string text = kText + " \xc3\x80\xc3\x89\xc3\x8e \xd0\x96\xd0\x97 \xce\xb1\xce\xb2\n";
  controlOk({"--action", "type"}, text);
  std::string expected = text;
  expected.back() = '\r';
  std::vector<json> events;
  eventually(
      [&] {
        events = log();
        return typedText(events).size() >= expected.size();
      },
      std::chrono::seconds(60));
  EXPECT_EQ(typedText(events), expected);
  expectNothingLeft();
}

TEST_P(ControlServerTest, TextArrivesUnderOtherLayouts) {
  for (const std::string layout : {"de", "fr"}) {
    CommandResult set = runTool(*server_, {"setxkbmap", layout});
    ASSERT_TRUE(set.status.success()) << set.err;
    openFixture();
    const std::string text = kText + " azerty QWERTZ /[]{}@\xe2\x82\xac\n";
    controlOk({"--action", "type"}, text);
    controlOk({"--action", "press", "--keys", "ctrl+shift+a"});
    std::string expected = text;
    expected.back() = '\r';
    // Control-Shift-A reads as "\x01"; A itself, not the key where a is
    // on the US layout.
    expected += "\x01";
    std::vector<json> events;
    eventually([&] {
      events = log();
      return typedText(events).size() >= expected.size();
    });
    EXPECT_EQ(typedText(events), expected) << layout;
    const std::vector<json> presses = ofType(events, "keyPress");
    ASSERT_FALSE(presses.empty());
    EXPECT_EQ(presses.back().at("keysym").get<int>(), 'A') << layout;
    expectNothingLeft();
  }
}

TEST_P(ControlServerTest, ErrorsPrintNoResult) {
  struct Case {
    std::string name;
    bool xtest;
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const std::string permission = "Input cannot be posted: the X server has no XTEST extension.\n";
  const std::vector<Case> cases = {
      {"invalid UTF-8",
       true,
       {"--action", "type"},
       "ok\xff",
       "Standard input is not valid UTF-8\n"},
      {"unknown action", true, {"--action", "zoom"}, "", "Unsupported control action: zoom\n"},
      {"no XTEST: tap", false, {}, "", permission + "Could not create mouse event\n"},
      {"no XTEST: type",
       false,
       {"--action", "type"},
       "hi",
       permission + "Could not create Unicode keyboard event\n"},
      {"no XTEST: press",
       false,
       {"--action", "press", "--keys", "a"},
       "",
       permission + "Could not create keyboard event\n"},
      {"no XTEST: scroll",
       false,
       {"--action", "scroll"},
       "",
       permission + "Could not create mouse event\n"},
  };
  bool xtest = true;
  for (const Case& c : cases) {
    if (c.xtest != xtest) {
      xtest = c.xtest;
      XvfbOptions options;
      options.extensions = {"Composite", "DAMAGE", "RANDR"};
      options.disabledExtensions = {"XTEST"};
      start(options);
    }
    openFixture();
    CommandResult result = control(c.args, c.input);
    EXPECT_TRUE(result.status.exited && result.status.code == 1)
        << c.name << ": " << result.status.describe();
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(ofType(log(), "keyPress").size(), 0u) << c.name;
    if (xtest) expectNothingLeft();
  }
}

INSTANTIATE_TEST_SUITE_P(Bare, ControlServerTest, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return "bare"; });

TEST(ControlWithoutAServer, SaysWhatTheListingSays) {
  // An unreachable display is not a desktop without the wanted window: the
  // control mode fails with the listing's own description of the display.
  for (const std::string& display : {std::string(":65000"), std::string()}) {
    const auto env = childEnvironment(display);
    CommandResult list = runCommand({kSckMjpegProgram, "--list"}, env);
    ASSERT_EQ(list.status.code, 1) << display;
    ASSERT_NE(list.err.find("X display"), std::string::npos) << list.err;
    CommandResult control =
        runCommand({kSckMjpegProgram, "--control", "--match", "xterm", "--action", "tap"}, env);
    EXPECT_EQ(control.status.code, 1) << display;
    EXPECT_EQ(control.out, "");
    EXPECT_EQ(control.err, list.err) << display;
  }
}

}  // namespace
}  // namespace orvex::test
