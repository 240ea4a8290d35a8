// The desktop going away under the programs: GNOME Shell killed (and
// started again at once, as it restarts itself after a crash), PipeWire
// killed, the session bus killed. Each kill destroys its session, so each
// test starts one of its own and runs every program the fault concerns at
// once: window streams end with status 2 and the cause, recordings with the
// "capture stopped" warning and a complete file, an action with its cause.
// How long each took to end is printed ("[ ended ]" lines) for the record.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/mjpeg_parts.h"
#include "tests/harness/movie_readings.h"
#include "tests/harness/programs.h"
#include "tests/harness/recorder_process.h"

namespace orvex::test {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The programs must notice within a second; ending (a movie finalised on a
// loaded machine) may take longer, never this long.
constexpr double kEndLimitSeconds = 10;
constexpr int kFps = 10;
constexpr const char* kTitle = "Gone window";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One program running while the fault is made: a window stream, an action
// or a recording, and when it ended.
struct Program {
  std::string name;
  std::unique_ptr<ChildProcess> tool;         // orvex-sck-mjpeg
  std::unique_ptr<RecorderProcess> recorder;  // orvex-capture
  std::string out, err, movie, events;        // files
  std::optional<double> endedAfter;           // seconds from the fault

  ChildProcess& process() { return tool ? *tool : recorder->process(); }
};

std::unique_ptr<Program> startTool(const GnomeSession& session, const TempDir& dir,
                                   const std::string& name, const std::vector<std::string>& args) {
  auto run = std::make_unique<Program>();
  run->name = name;
  run->out = dir.file(name + ".out");
  run->err = dir.file(name + ".err");
  ChildOptions options;
  options.argv = {kSckMjpegProgram};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = session.environment();
  options.stdoutFile = run->out;
  options.stderrFile = run->err;
  run->tool = std::make_unique<ChildProcess>(options);
  return run;
}

std::unique_ptr<Program> startStream(const GnomeSession& session, const TempDir& dir) {
  return startTool(session, dir, "stream", {"--match", kTitle, "--fps", std::to_string(kFps)});
}

// A recording of the window (or, with an empty title, the main display, at
// half size: the whole display encoded is a benchmark's load), with or
// without the event log.
std::unique_ptr<Program> startRecording(const GnomeSession& session, const TempDir& dir,
                                        const std::string& name, bool window, bool events) {
  auto run = std::make_unique<Program>();
  run->name = name;
  run->movie = dir.file(name + ".mp4");
  std::vector<std::string> args = {"--out", run->movie, "--fps", std::to_string(kFps)};
  if (window) {
    args.insert(args.end(), {"--match", "gone window"});
  } else {
    args.insert(args.end(), {"--scale", "0.5"});
  }
  if (events) {
    run->events = dir.file(name + ".events.jsonl");
    args.insert(args.end(), {"--events", run->events, "--keys"});
  }
  run->recorder = std::make_unique<RecorderProcess>(session.environment(), args);
  return run;
}

// Waits until the stream has written a picture and every recording said
// "started", then lets them all run a moment: the files hold something.
void waitUntilRunning(std::vector<std::unique_ptr<Program>>& runs, const GnomeSession& session) {
  for (auto& run : runs) {
    if (run->recorder) {
      ASSERT_TRUE(run->recorder->until("started", kRecorderStartTimeout))
          << run->name << ": " << run->recorder->process().err().readAll(Millis(500));
    } else if (run->name == "stream") {
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (parseParts(readFile(run->out)).jpegs.empty() && run->tool->running() &&
             Clock::now() < deadline) {
        std::this_thread::sleep_for(Millis(50));
      }
      ASSERT_FALSE(parseParts(readFile(run->out)).jpegs.empty())
          << readFile(run->err) << session.log();
    }
  }
  std::this_thread::sleep_for(Millis(1500));
}

// A session of the test's own, with the window the programs stream and
// record, changing 10 times a second, and the programs run on it.
struct Desktop {
  GnomeSession session;
  GtkFixture fixture{
      session,
      {"--title", kTitle, "--app-id", "org.orvex.Gone", "--size", "400x300", "--animate", "10"}};
  TempDir dir;
  std::vector<std::unique_ptr<Program>> programs;

  // A recording to start: its name, the window or the display, with or
  // without the event log.
  struct Recording {
    std::string name;
    bool window;
    bool events;
  };
  // Starts the window stream and the recordings, and waits until all run.
  void start(const std::vector<Recording>& recordings) {
    programs.push_back(startStream(session, dir));
    for (const Recording& r : recordings) {
      programs.push_back(startRecording(session, dir, r.name, r.window, r.events));
    }
    waitUntilRunning(programs, session);
  }
};

// Waits for every program to end, noting when each did.
void waitForEnds(std::vector<std::unique_ptr<Program>>& runs, Clock::time_point fault) {
  const auto deadline = fault + std::chrono::seconds(60);
  for (;;) {
    bool all = true;
    for (auto& run : runs) {
      if (!run->endedAfter && !run->process().running()) {
        run->endedAfter = Seconds(Clock::now() - fault).count();
      }
      all = all && run->endedAfter.has_value();
    }
    if (all || Clock::now() > deadline) break;
    std::this_thread::sleep_for(Millis(10));
  }
}

void report(const std::string& fault, const std::vector<std::unique_ptr<Program>>& runs) {
  for (const auto& run : runs) {
    std::ostringstream line;
    line << "[ ended    ] " << fault << ": " << run->name << " after ";
    if (run->endedAfter) {
      line << *run->endedAfter << " s";
    } else {
      line << "more than 60 s";
    }
    std::cout << line.str() << std::endl;
    EXPECT_TRUE(run->endedAfter) << run->name << " did not end";
    if (run->endedAfter) {
      EXPECT_LE(*run->endedAfter, kEndLimitSeconds) << run->name;
    }
  }
}

// The window tool's stream: status 2, the cause its last line.
void expectStreamEnded(Program& run, const std::string& cause) {
  SCOPED_TRACE(run.name);
  const std::optional<ExitStatus> status = run.tool->waitFor(Millis(0));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited) << status->describe();
  EXPECT_EQ(status->code, 2) << status->describe();
  std::istringstream lines(readFile(run.err));
  std::string line, last;
  while (std::getline(lines, line)) last = line;
  EXPECT_EQ(last, "ScreenCaptureKit stopped: " + cause) << readFile(run.err);
}

// A recording: the warning with the cause, then "stopped" with status 0,
// nothing else; a file ffprobe reads, as long as "stopped" says to within a
// frame; an event log of whole JSON lines.
void expectRecordingEnded(Program& run, const std::string& cause) {
  SCOPED_TRACE(run.name);
  RecorderProcess& rec = *run.recorder;
  const std::optional<json> warning = rec.next(Millis(5000));
  ASSERT_TRUE(warning) << rec.process().err().readAll(Millis(500));
  EXPECT_EQ(*warning, json({{"event", "warning"}, {"warning", "capture stopped: " + cause}}));
  const std::optional<json> stopped = rec.next(Millis(5000));
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["event"], "stopped") << stopped->dump();
  EXPECT_EQ((*stopped)["file"], run.movie);
  const ExitStatus status = rec.finish();
  EXPECT_TRUE(status.success()) << status.describe();
  EXPECT_EQ(rec.err, "");
  EXPECT_EQ(rec.rest, "");
  const json info = probe(run.movie);
  ASSERT_EQ(info["streams"].size(), 1u) << info.dump();
  const double seconds = (*stopped)["seconds"];
  EXPECT_GT(seconds, 1.0);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), seconds, 1.0 / kFps);
  if (!run.events.empty()) {
    const std::string log = readFile(run.events);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) EXPECT_TRUE(json::accept(line)) << line;
  }
}

TEST(GnomeDesktopGone, AKilledShellEndsStreamsRecordingsAndAnActionEvenWhenItRestarts) {
  Desktop desktop;
  desktop.start({{"window", true, false},
                 {"window with events", true, true},
                 {"display", false, false},
                 {"display with events", false, true}});
  if (HasFatalFailure()) return;
  GnomeSession& session = desktop.session;
  std::vector<std::unique_ptr<Program>>& runs = desktop.programs;

  // A long drag across the window; the shell dies while its button is down.
  runs.push_back(startTool(session, desktop.dir, "drag",
                           {"--control", "--match", kTitle, "--action", "drag", "--x", "0.2", "--y",
                            "0.5", "--x2", "0.8", "--y2", "0.5", "--duration", "2"}));
  const auto pressLimit = Clock::now() + std::chrono::seconds(30);
  while ((session.pointer().value_or(GnomeSession::Pointer{}).mask & 0x100) == 0 &&
         runs.back()->tool->running() && Clock::now() < pressLimit) {
    std::this_thread::sleep_for(Millis(10));
  }
  ASSERT_TRUE(runs.back()->tool->running()) << readFile(runs.back()->err);

  const auto fault = Clock::now();
  session.kill(GnomeSession::Service::shell);
  session.restartShell();
  waitForEnds(runs, fault);
  report("GNOME Shell killed", runs);

  for (auto& run : runs) {
    if (run->recorder) {
      expectRecordingEnded(*run, "GNOME Shell went away");
    } else if (run->name == "stream") {
      expectStreamEnded(*run, "GNOME Shell went away");
    } else {
      SCOPED_TRACE(run->name);
      const std::optional<ExitStatus> status = run->tool->waitFor(Millis(0));
      ASSERT_TRUE(status);
      EXPECT_EQ(status->code, 1) << status->describe();
      EXPECT_EQ(readFile(run->out), "");
      EXPECT_EQ(readFile(run->err), "GNOME Shell went away\n");
    }
  }

  // The new shell: the programs had ended before it came, and did not
  // come back to it.
  const auto restartLimit = Clock::now() + std::chrono::seconds(60);
  while (!session.screenCastOnBus() && Clock::now() < restartLimit) {
    std::this_thread::sleep_for(Millis(100));
  }
  EXPECT_TRUE(session.screenCastOnBus()) << session.log();
  std::cout << "[ restarted] the new shell's screen cast on the bus after "
            << Seconds(Clock::now() - fault).count() << " s" << std::endl;
  for (auto& run : runs) EXPECT_FALSE(run->process().running()) << run->name;
}

TEST(GnomeDesktopGone, AKilledPipeWireEndsStreamsAndRecordings) {
  Desktop desktop;
  desktop.start({{"window", true, false}, {"display with events", false, true}});
  if (HasFatalFailure()) return;
  std::vector<std::unique_ptr<Program>>& runs = desktop.programs;

  const auto fault = Clock::now();
  desktop.session.kill(GnomeSession::Service::pipeWire);
  waitForEnds(runs, fault);
  report("PipeWire killed", runs);
  expectStreamEnded(*runs[0], "the PipeWire daemon went away");
  for (size_t i = 1; i < runs.size(); ++i) {
    expectRecordingEnded(*runs[i], "the PipeWire daemon went away");
  }
}

TEST(GnomeDesktopGone, TheExtensionStoppingIsNoEndButAKilledSessionBusIs) {
  Desktop desktop;
  desktop.start({{"window with events", true, true}});
  if (HasFatalFailure()) return;
  GnomeSession& session = desktop.session;
  std::vector<std::unique_ptr<Program>>& runs = desktop.programs;

  // The extension disabled while the shell lives: one warning, and the
  // recording goes on.
  RecorderProcess& rec = *runs[1]->recorder;
  ASSERT_TRUE(session.disableExtension());
  const std::optional<json> warning = rec.next(Millis(10000));
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning, json({{"event", "warning"},
                            {"warning",
                             "events not logged from here on: the orvex GNOME Shell "
                             "extension stopped"}}));
  EXPECT_FALSE(rec.next(Millis(1500))) << "a line after the warning";
  ASSERT_TRUE(rec.process().running());

  const auto fault = Clock::now();
  session.kill(GnomeSession::Service::sessionBus);
  waitForEnds(runs, fault);
  report("session bus killed", runs);
  expectStreamEnded(*runs[0], "the session bus went away");
  expectRecordingEnded(*runs[1], "the session bus went away");
}

}  // namespace
}  // namespace orvex::test
