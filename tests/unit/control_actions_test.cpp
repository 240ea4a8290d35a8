#include "sck-mjpeg/control_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sck-mjpeg/pointer_input.h"
#include "sck-mjpeg/tool_error.h"
#include "tests/fakes/fake_input.h"

namespace orvex::sck {
namespace {

using fakes::InputCall;

// Points one of the standard descriptors at a temporary file for the life
// of the object: standard input reads the given bytes, standard output and
// error are collected.
class Redirect {
 public:
  Redirect(int fd, const std::string& bytes = "") : fd_(fd), file_(std::tmpfile()) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (!bytes.empty()) {
      std::fwrite(bytes.data(), 1, bytes.size(), file_);
      std::fflush(file_);
      std::rewind(file_);
    }
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  ~Redirect() {
    restore();
    std::fclose(file_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  std::FILE* file_;
  int saved_ = -1;
};

const WindowRow kRow{.id = 7,
                     .pid = 42,
                     .app = "Sim",
                     .title = "Phone",
                     .x = 100,
                     .y = 200,
                     .width = 400,
                     .height = 300};

struct ControlRun : fakes::InputRig {
  std::string out;
  std::string err;
  std::optional<ToolError> error;

  void perform(std::vector<std::string> args, const std::string& stdinBytes = "") {
    CommandLine line;
    line.args = {"orvex-sck-mjpeg", "--control"};
    line.args.insert(line.args.end(), args.begin(), args.end());
    ToolServices services;
    services.input = &input;
    services.pacing = &pacing;
    Redirect in(STDIN_FILENO, stdinBytes);
    Redirect stdoutCapture(STDOUT_FILENO);
    Redirect stderrCapture(STDERR_FILENO);
    try {
      performControl(line, services, kRow);
    } catch (const ToolError& e) {
      error = e;
    }
    out = stdoutCapture.text();
    err = stderrCapture.text();
  }

  // The log with each human-like move (moves each followed by a pause)
  // collapsed to "M<steps>" and each run of dragged steps to
  // "D<steps>@<pause>".
  std::vector<std::string> sequence() const {
    std::vector<std::string> lines;
    for (size_t i = 0; i < log.size();) {
      const InputCall& call = log[i];
      const bool stepKind =
          call.kind == InputCall::Kind::mouse && (call.mouseType == MouseEventType::moved ||
                                                  call.mouseType == MouseEventType::leftDragged);
      if (stepKind && i + 1 < log.size() && log[i + 1].kind == InputCall::Kind::sleep) {
        const MouseEventType type = call.mouseType;
        const uint32_t pause = log[i + 1].micros;
        size_t steps = 0;
        while (i + 1 < log.size() && log[i].kind == InputCall::Kind::mouse &&
               log[i].mouseType == type && log[i + 1].kind == InputCall::Kind::sleep) {
          ++steps;
          i += 2;
        }
        lines.push_back(type == MouseEventType::moved
                            ? "M" + std::to_string(steps)
                            : "D" + std::to_string(steps) + "@" + std::to_string(pause));
        continue;
      }
      lines.push_back(fakes::describe(call));
      ++i;
    }
    return lines;
  }
};

std::vector<std::string> typed(const std::string& text) {
  std::vector<std::string> lines;
  for (char c : text) {
    const std::string character(1, c);
    lines.insert(lines.end(), {"unicode " + character + " down", "sleep 9000",
                               "unicode " + character + " up", "sleep 8000"});
  }
  return lines;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<std::string> kPrologue = {"activate 42 7", "sleep 120000"};
const std::vector<std::string> kReturn = {"key 36 down 0x0", "sleep 18000", "key 36 up 0x0"};
const std::vector<std::string> kSelectAll = {"key 0 down 0x100000", "sleep 18000",
                                             "key 0 up 0x100000"};
const std::string kCentre = R"("windowId":7,"pid":42,"x":300,"y":350})";

TEST(PerformControl, EventSequenceOfEveryAction) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> sequence;  // after the prologue
    std::string result;
  };
  const std::vector<Case> cases = {
      {{},
       "",
       {"M15", "sleep 24000", "left-down 300,350 c1", "sleep 38000", "left-up 300,350 c1"},
       R"({"ok":true,"action":"tap",)" + kCentre},
      {{"--action", "click"},
       "",
       {"M15", "sleep 24000", "left-down 300,350 c1", "sleep 38000", "left-up 300,350 c1"},
       R"({"ok":true,"action":"click",)" + kCentre},
      {{"--action", "Double_Click"},
       "",
       {"M15", "sleep 24000", "left-down 300,350 c2", "sleep 38000", "left-up 300,350 c2",
        "sleep 65000", "left-down 300,350 c2", "sleep 34000", "left-up 300,350 c2"},
       R"({"ok":true,"action":"double_click",)" + kCentre},
      {{"--action=right_click"},
       "",
       {"M15", "sleep 24000", "right-down 300,350 right-button c1", "sleep 38000",
        "right-up 300,350 right-button c1"},
       R"({"ok":true,"action":"right_click",)" + kCentre},
      {{"--action", "hover"}, "", {"M21"}, R"({"ok":true,"action":"hover",)" + kCentre},
      {{"--action", "scroll"},
       "",
       {"M10", "scroll -560 0"},
       R"({"ok":true,"action":"scroll",)" + kCentre},
      {{"--action", "type"}, "ok", typed("ok"), R"({"ok":true,"action":"type",)" + kCentre},
      {{"--action", "type", "--press-enter"},
       "ok",
       concat({typed("ok"), kReturn}),
       R"({"ok":true,"action":"type",)" + kCentre},
      {{"--action", "press", "--keys", "ctrl+shift+a"},
       "",
       {"key 0 down 0x60000", "sleep 18000", "key 0 up 0x60000"},
       R"({"ok":true,"action":"press",)" + kCentre},
      {{"--action", "fill"},
       "hi",
       concat({{"M15", "left-down 300,350 c1", "sleep 38000", "left-up 300,350 c1", "sleep 85000"},
               kSelectAll,
               typed("hi")}),
       R"({"ok":true,"action":"fill",)" + kCentre},
      {{"--action", "fill", "--press-enter"},
       "hi",
       concat({{"M15", "left-down 300,350 c1", "sleep 38000", "left-up 300,350 c1", "sleep 85000"},
               kSelectAll,
               typed("hi"),
               kReturn}),
       R"({"ok":true,"action":"fill",)" + kCentre},
      {{"--action", "select_option"},
       "b",
       concat({{"M15", "left-down 300,350 c1", "sleep 38000", "left-up 300,350 c1", "sleep 85000"},
               typed("b"),
               kReturn}),
       R"({"ok":true,"action":"select_option",)" + kCentre},
      {{"--action", "drag", "--x", "0.25", "--x2", "0.75"},
       "",
       {"M15", "sleep 20000", "left-down 200,350 c1", "D21@16666", "left-up 400,350 c1"},
       R"({"ok":true,"action":"drag","windowId":7,"pid":42,"x":200,"y":350,"x2":400,"y2":350})"},
      {{"--action", "swipe", "--y", "0", "--y2", "1"},
       "",
       {"M15", "sleep 20000", "left-down 300,200 c1", "D21@16666", "left-up 300,500 c1"},
       R"({"ok":true,"action":"drag","windowId":7,"pid":42,"x":300,"y":200,"x2":300,"y2":500})"},
  };
  for (const Case& c : cases) {
    ControlRun run;
    run.perform(c.args, c.input);
    const std::string name = c.args.empty() ? "(no options)" : c.args[0] + " " + c.args.back();
    ASSERT_FALSE(run.error) << name << ": " << run.error->what();
    EXPECT_EQ(run.sequence(), concat({kPrologue, c.sequence, {"finish"}})) << name;
    EXPECT_EQ(run.out, c.result + "\n") << name;
    EXPECT_EQ(run.err, "") << name;
  }
}

TEST(PerformControl, ScrollClampsAndTruncatesTheAmounts) {
  struct Case {
    std::vector<std::string> args;
    std::string event;
  };
  const std::vector<Case> cases = {
      {{}, "scroll -560 0"},
      {{"--dy", "5000"}, "scroll -3000 0"},
      {{"--dy", "-5000"}, "scroll 3000 0"},
      {{"--dx", "10.7"}, "scroll -560 -10"},
      {{"--dx", "-10.7"}, "scroll -560 10"},
      {{"--dx", "1e9", "--dy", "0.9"}, "scroll 0 -3000"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--action", "scroll"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ControlRun run;
    run.perform(args);
    ASSERT_FALSE(run.error) << c.event;
    std::vector<std::string> scrolls;
    for (const InputCall& call : run.log) {
      if (call.kind == InputCall::Kind::scroll) scrolls.push_back(fakes::describe(call));
    }
    EXPECT_EQ(scrolls, std::vector<std::string>{c.event});
  }
}

TEST(PerformControl, DragStepsFollowTheDuration) {
  struct Case {
    const char* duration;  // nullptr: the default
    std::string steps;
  };
  const std::vector<Case> cases = {
      {"0.01", "D4@12500"}, {"1", "D40@25000"},  {nullptr, "D21@16666"},
      {"30", "D40@50000"},  {"0.1", "D6@16666"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--action", "drag", "--x", "0.1",  "--y",
                                     "0.3",      "--x2", "0.7", "--y2", "0.9"};
    if (c.duration != nullptr) args.insert(args.end(), {"--duration", c.duration});
    ControlRun run;
    run.perform(args);
    ASSERT_FALSE(run.error);
    const std::vector<std::string> sequence = run.sequence();
    ASSERT_EQ(sequence.size(), 8u);
    EXPECT_EQ(sequence[5], c.steps);

    const Point end = windowPoint(kRow, 0.7, 0.9);
    std::vector<InputCall> drags;
    for (const InputCall& call : run.log) {
      if (call.kind == InputCall::Kind::mouse && call.mouseType == MouseEventType::leftDragged) {
        drags.push_back(call);
        EXPECT_FALSE(call.clickState.has_value());
      }
    }
    EXPECT_EQ(drags.back().point, end);
    const InputCall& up = run.log[run.log.size() - 2];
    EXPECT_EQ(up.mouseType, MouseEventType::leftUp);
    EXPECT_EQ(up.point, end);
  }
}

TEST(PerformControl, TypesStandardInputUnchanged) {
  ControlRun run;
  run.perform({"--action", "type"}, "hello\n");
  std::vector<std::u16string> downs;
  for (const InputCall& call : run.log) {
    if (call.kind == InputCall::Kind::unicode && call.down) downs.push_back(call.units);
  }
  EXPECT_EQ(downs, (std::vector<std::u16string>{u"h", u"e", u"l", u"l", u"o", u"\n"}));
}

TEST(PerformControl, ErrorsLeaveNothingHeldAndPrintNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::function<bool(const InputCall&)> failWhen;
    int64_t code;
    std::string message;
    std::vector<std::string> sequence;
  };
  const auto leftUp = [](const InputCall& call) {
    return call.kind == InputCall::Kind::mouse && call.mouseType == MouseEventType::leftUp;
  };
  const auto keyUp = [](const InputCall& call) {
    return call.kind == InputCall::Kind::key && !call.down;
  };
  const std::vector<Case> cases = {
      {"unknown action",
       {"--action", "zoom"},
       "",
       nullptr,
       6,
       "Unsupported control action: zoom",
       concat({kPrologue, {"release"}})},
      {"press without keys",
       {"--action", "press"},
       "",
       nullptr,
       9,
       "Unsupported key combination: ",
       concat({kPrologue, {"release"}})},
      {"bad option",
       {"--x", "abc"},
       "",
       nullptr,
       4,
       "Invalid numeric value for --x: abc",
       {"release"}},
      {"invalid UTF-8 on standard input",
       {"--action", "type"},
       "ok\xC3(",
       nullptr,
       11,
       "Standard input is not valid UTF-8",
       concat({kPrologue, {"release"}})},
      {"button-up fails",
       {},
       "",
       leftUp,
       5,
       "Could not create mouse event",
       concat(
           {kPrologue, {"M15", "sleep 24000", "left-down 300,350 c1", "sleep 38000", "release"}})},
      {"drag release fails",
       {"--action", "drag", "--x", "0", "--x2", "1", "--duration", "0.05"},
       "",
       leftUp,
       5,
       "Could not create mouse event",
       concat({kPrologue, {"M15", "sleep 20000", "left-down 100,350 c1", "D4@12500", "release"}})},
      {"key-up fails",
       {"--action", "press", "--keys", "cmd+a"},
       "",
       keyUp,
       7,
       "Could not create keyboard event",
       concat({kPrologue, {"key 0 down 0x100000", "sleep 18000", "release"}})},
      {"scroll event fails",
       {"--action", "scroll"},
       "",
       [](const InputCall& call) { return call.kind == InputCall::Kind::scroll; },
       10,
       "Could not create scroll event",
       concat({kPrologue, {"M10", "release"}})},
  };
  for (const Case& c : cases) {
    ControlRun run;
    run.input.failWhen = c.failWhen;
    run.perform(c.args, c.input);
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_EQ(run.error->code(), c.code) << c.name;
    EXPECT_EQ(std::string(run.error->what()), c.message) << c.name;
    EXPECT_EQ(run.sequence(), c.sequence) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

TEST(PerformControl, MissingPermissionWarnsAndCarriesOn) {
  ControlRun run;
  run.input.postingAllowed = false;
  run.perform({"--action", "hover"});
  EXPECT_FALSE(run.error);
  // The desktop's own line says what is missing.
  EXPECT_EQ(run.err, "Input cannot be posted: no fake desktop.\n");
  EXPECT_EQ(run.out, R"({"ok":true,"action":"hover",)" + kCentre + "\n");
}

TEST(PerformControl, UnknownApplicationSkipsTheActivationPause) {
  ControlRun run;
  run.input.knowsApplication = false;
  run.perform({"--action", "hover"});
  EXPECT_EQ(run.sequence(), (std::vector<std::string>{"M21", "finish"}));
}

TEST(ControlResultJson, EndPointOnlyWhenPresent) {
  struct Case {
    ControlResult result;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{"tap", 7, 42, {300.5, 350}, std::nullopt},
       R"({"ok":true,"action":"tap","windowId":7,"pid":42,"x":300.5,"y":350})"},
      {{"drag", 4294967295, -1, {0, 0}, Point{1.25, -3}},
       R"({"ok":true,"action":"drag","windowId":4294967295,"pid":-1,"x":0,"y":0,"x2":1.25,"y2":-3})"},
  };
  for (const Case& c : cases) EXPECT_EQ(toJson(toJson(c.result)), c.json);
}

}  // namespace
}  // namespace orvex::sck
