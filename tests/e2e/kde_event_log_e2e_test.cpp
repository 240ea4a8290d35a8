// The event log of a window recording on a headless KWin session of the
// file's own: pointer records that follow the pointer (moved through fake
// input by the test, and dragged by the window tool), a bounds record when
// the window is maximized (KWin's own geometry, read by a script of the
// harness's, is the independent reader), the warnings for what KWin does
// not let anyone observe, said once, and the recorder's KWin script gone
// after "stop", after SIGTERM, and after a killed run at the next start.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/kde_session.h"
#include "tests/harness/kwin_tools.h"
#include "tests/harness/programs.h"
#include "tests/harness/recorder_process.h"

namespace orvex::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kButtonsWarning =
    "buttons not logged: KWin does not let other programs observe them";
const std::string kKeysWarning = "keys not logged: KWin does not let other programs observe them";

std::vector<json> readLog(const std::string& path) {
  std::vector<json> records;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
  return records;
}

size_t warningsSaying(const std::vector<json>& lines, const std::string& text) {
  size_t count = 0;
  for (const json& line : lines) {
    if (line.value("event", "") == "warning" && line.value("warning", "") == text) ++count;
  }
  return count;
}

double round4(double v) { return std::round(v * 10000) / 10000; }

class KdeEventLog : public KwinPointerSessionTest {
 protected:
  void SetUp() override {
    KwinPointerSessionTest::SetUp();
    if (session_ != nullptr && session_->kwinMajorVersion() >= 6) GTEST_SKIP() << kNoCaptureOnKwin6;
  }

  static std::string pluginOf(pid_t recorder) {
    return "orvex-pointer-" + std::to_string(recorder);
  }
  static std::string scriptFileOf(pid_t recorder) {
    return kwinScriptFile(*session_, pluginOf(recorder));
  }
  static bool exists(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0;
  }
  // A recording of the window with the event log, started and its pointer
  // script loaded in KWin.
  std::unique_ptr<RecorderProcess> record(const std::string& title,
                                          const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--match",  title,
                                     "--fps",    "30",
                                     "--out",    dir_.file("movie.mp4"),
                                     "--events", dir_.file("events.jsonl")};
    args.insert(args.end(), extra.begin(), extra.end());
    auto rec = std::make_unique<RecorderProcess>(session_->environment(), args);
    started_ = rec->until("started", kRecorderStartTimeout);
    EXPECT_TRUE(started_) << rec->process().err().readAll(Millis(500)) << session_->log();
    const pid_t pid = rec->process().pid();
    EXPECT_TRUE(eventually([&] { return kwinScriptLoaded(*session_, pluginOf(pid)); }, 10000ms));
    return rec;
  }

  TempDir dir_;
  std::optional<json> started_;
};

TEST_F(KdeEventLog, PointerRecordsFollowADragAndOnlyWhatCanBeObservedIsLogged) {
  GtkFixture fixture(*session_, {"--title", "Kde events", "--size", "400x300"});
  pointer_->moveTo(5, 5);
  auto rec = record("Kde events", {"--keys"});
  ASSERT_TRUE(started_);
  const json rect = (*started_)["rect"];
  const double x0 = rect["x"], y0 = rect["y"], w = rect["w"], h = rect["h"];

  // A drag across the window, in steps KWin reports one by one.
  std::vector<std::pair<double, double>> path;
  for (int i = 0; i <= 8; ++i) {
    path.emplace_back(std::round(x0 + 20 + (w - 40) * i / 8),
                      std::round(y0 + 30 + (h - 60) * i / 8));
  }
  pointer_->moveTo(path[0].first, path[0].second);
  pointer_->leftButton(true);
  for (const auto& [x, y] : path) {
    pointer_->moveTo(x, y);
    std::this_thread::sleep_for(120ms);
  }
  pointer_->leftButton(false);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(rec->stop());

  std::vector<json> cursor;
  for (const json& r : readLog(dir_.file("events.jsonl"))) {
    const std::string type = r["type"];
    EXPECT_TRUE(type == "cursor" || type == "bounds") << "nothing pretended: " << r.dump();
    if (type == "cursor") cursor.push_back(r);
  }
  // Every step of the drag, in order, placed in the window.
  size_t next = 0;
  for (const json& r : cursor) {
    if (next < path.size() && r["x"] == path[next].first && r["y"] == path[next].second) {
      EXPECT_EQ(r["nx"], round4((path[next].first - x0) / w)) << r.dump();
      EXPECT_EQ(r["ny"], round4((path[next].second - y0) / h)) << r.dump();
      ++next;
    }
  }
  EXPECT_EQ(next, path.size()) << "cursor records: " << json(cursor).dump();
  ASSERT_FALSE(cursor.empty());
  EXPECT_EQ(cursor.front()["shape"], "arrow");

  EXPECT_EQ(warningsSaying(rec->lines, kButtonsWarning), 1u) << json(rec->lines).dump();
  EXPECT_EQ(warningsSaying(rec->lines, kKeysWarning), 1u) << json(rec->lines).dump();
  // Given back at the stop.
  EXPECT_FALSE(kwinScriptLoaded(*session_, pluginOf(rec->process().pid())));
  EXPECT_FALSE(exists(scriptFileOf(rec->process().pid())));
}

TEST_F(KdeEventLog, PointerRecordsFollowADragMadeByTheWindowTool) {
  GtkFixture fixture(*session_, {"--title", "Kde tool drag", "--size", "400x300"});
  auto rec = record("Kde tool drag");
  ASSERT_TRUE(started_);
  const json rect = (*started_)["rect"];
  const std::string id = std::to_string((*started_)["window"]["id"].get<uint32_t>());
  const CommandResult drag =
      runCommand({kSckMjpegProgram, "--control", "--window-id", id, "--action", "drag", "--x",
                  "0.2", "--y", "0.3", "--x2", "0.8", "--y2", "0.7", "--duration", "0.6"},
                 session_->environment(), {}, Millis(30000));
  ASSERT_TRUE(drag.status.success()) << drag.status.describe() << drag.err;
  const json done = json::parse(drag.out);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(rec->stop());

  // From the press point to the release point, through the window, with
  // the moves in between; the buttons themselves are not logged.
  const auto near = [](const json& r, double x, double y, double pixels) {
    return std::abs(r["x"].get<double>() - x) <= pixels &&
           std::abs(r["y"].get<double>() - y) <= pixels;
  };
  const auto at = [&near](const json& r, double x, double y) { return near(r, x, y, 1); };
  std::vector<json> cursor;
  for (const json& r : readLog(dir_.file("events.jsonl"))) {
    EXPECT_NE(r["type"], "down");
    EXPECT_NE(r["type"], "up");
    if (r["type"] == "cursor") cursor.push_back(r);
  }
  size_t from = 0;
  // The press point itself may fall between two samples when KWin's
  // reports come late on a loaded machine: the first record within one
  // step of the drag (about 7 pixels here) stands for it.
  while (from < cursor.size() && !near(cursor[from], done["x"], done["y"], 10)) ++from;
  ASSERT_LT(from, cursor.size()) << done.dump() << " " << json(cursor).dump();
  size_t to = cursor.size();
  for (size_t i = from; i < cursor.size(); ++i) {
    if (at(cursor[i], done["x2"], done["y2"])) to = i;
  }
  ASSERT_LT(to, cursor.size()) << done.dump() << " " << json(cursor).dump();
  EXPECT_GE(to - from, 4u) << json(cursor).dump();
  for (size_t i = from; i <= to; ++i) {
    EXPECT_GE(cursor[i]["nx"].get<double>(), 0) << cursor[i].dump();
    EXPECT_LE(cursor[i]["nx"].get<double>(), 1) << cursor[i].dump();
    EXPECT_GE(cursor[i]["ny"].get<double>(), 0) << cursor[i].dump();
    EXPECT_LE(cursor[i]["ny"].get<double>(), 1) << cursor[i].dump();
  }
  EXPECT_NEAR(cursor[to]["nx"].get<double>(), 0.8, 0.01) << rect.dump();
  EXPECT_NEAR(cursor[to]["ny"].get<double>(), 0.7, 0.01) << rect.dump();
}

TEST_F(KdeEventLog, AMaximizedWindowGivesABoundsRecordOfKWinsFrameAndNoKeysWarningWithoutKeys) {
  GtkFixture fixture(*session_, {"--title", "Kde bounds", "--size", "400x300"});
  auto rec = record("Kde bounds");
  ASSERT_TRUE(started_);
  std::this_thread::sleep_for(700ms);
  fixture.command("maximize");
  std::optional<KwinScriptWindow> frame;
  ASSERT_TRUE(eventually(
      [&] {
        const auto windows = session_->scriptedWindows();
        if (!windows) return false;
        for (const KwinScriptWindow& win : *windows) {
          if (win.pid == fixture.pid() && win.width > 1000) frame = win;
        }
        return frame.has_value();
      },
      10000ms));
  // The bounds are read every half second.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(rec->stop());

  std::vector<json> bounds;
  for (const json& r : readLog(dir_.file("events.jsonl"))) {
    if (r["type"] == "bounds") bounds.push_back(r);
  }
  ASSERT_FALSE(bounds.empty());
  const json& last = bounds.back();
  EXPECT_EQ(last["x"], frame->x) << last.dump();
  EXPECT_EQ(last["y"], frame->y) << last.dump();
  EXPECT_EQ(last["w"], frame->width) << last.dump();
  EXPECT_EQ(last["h"], frame->height) << last.dump();
  EXPECT_EQ(warningsSaying(rec->lines, kButtonsWarning), 1u) << json(rec->lines).dump();
  EXPECT_EQ(warningsSaying(rec->lines, kKeysWarning), 0u) << json(rec->lines).dump();
}

TEST_F(KdeEventLog, TheScriptIsGoneAfterSigtermAndAKilledRunsIsClearedAtTheNextStart) {
  GtkFixture fixture(*session_, {"--title", "Kde signals", "--size", "320x240"});
  {
    auto rec = record("Kde signals");
    ASSERT_TRUE(started_);
    const pid_t pid = rec->process().pid();
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(rec->until("stopped", kRecorderStopTimeout)) << rec->rest;
    EXPECT_TRUE(rec->finish().success());
    EXPECT_FALSE(kwinScriptLoaded(*session_, pluginOf(pid)));
    EXPECT_FALSE(exists(scriptFileOf(pid)));
  }

  // Killed outright: nothing of it can unload its script.
  pid_t killed = 0;
  {
    auto rec = record("Kde signals");
    ASSERT_TRUE(started_);
    killed = rec->process().pid();
    ::kill(killed, SIGKILL);
    rec->finish();
    EXPECT_TRUE(kwinScriptLoaded(*session_, pluginOf(killed)));
    EXPECT_TRUE(exists(scriptFileOf(killed)));
  }
  auto next = record("Kde signals");
  ASSERT_TRUE(started_);
  EXPECT_FALSE(kwinScriptLoaded(*session_, pluginOf(killed)));
  EXPECT_FALSE(exists(scriptFileOf(killed)));
  ASSERT_TRUE(next->stop());
}

}  // namespace
}  // namespace orvex::test
