#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/movie_readings.h"
#include "tests/harness/programs.h"
#include "tests/harness/recorder_process.h"
#include "tests/harness/sound_session.h"

namespace orvex::test {

// orvex-capture on a Wayland session shared by the suite (SessionTest:
// GnomeSessionTest, KdeSessionTest, which hold session_), its movies in a
// directory of the test's own, read back by ffprobe.
template <class SessionTest>
class WaylandRecordingTest : public SessionTest {
 protected:
  using json = nlohmann::json;

  std::string file(const std::string& name) const { return dir_.file(name); }
  static std::vector<std::string> env() { return SessionTest::session_->environment(); }

  // The recorder's --list line; discarded (not an object) when it is no
  // JSON.
  static json listed() {
    const CommandResult r = runCommand({kCaptureProgram, "--list"}, env(), {}, Millis(60000));
    return json::parse(r.out, nullptr, false);
  }

  // 1.5 s recorded, 2 s paused ("pause" and its "paused" line, then
  // "resume" and "resumed"), then 1.5 s more.
  static void recordWithAPause(RecorderProcess& rec) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rec.say("pause");
    ASSERT_TRUE(rec.until("paused", Millis(5000)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    rec.say("resume");
    ASSERT_TRUE(rec.until("resumed", Millis(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }

  // A display or an area with a process left out is refused with one error
  // line and status 1, and nothing is recorded.
  void expectLeavingOutRefused(pid_t pid, const std::string& out) {
    for (const std::vector<std::string>& target :
         {std::vector<std::string>{}, std::vector<std::string>{"--area", "0,0,300,300"}}) {
      std::vector<std::string> argv = {kCaptureProgram, "--exclude-pid", std::to_string(pid),
                                       "--out", out};
      argv.insert(argv.end(), target.begin(), target.end());
      const CommandResult r = runCommand(argv, env(), {}, Millis(60000));
      EXPECT_EQ(r.status.code, 1) << r.status.describe();
      EXPECT_EQ(r.out,
                "{\"error\":\"excluding applications is not available on this desktop\","
                "\"event\":\"error\"}\n");
      struct stat st {};
      EXPECT_NE(::stat(out.c_str(), &st), 0);  // nothing recorded
    }
  }

  // The window of that title recorded for a while, then the recorder's
  // group killed: the movie still plays, with at least a frame and
  // minDuration seconds.
  void expectAKillLeavesAPlayableFile(const std::string& title, std::chrono::seconds recorded,
                                      double minDuration) {
    const std::string out = file("killed.mp4");
    RecorderProcess rec(env(), {"--match", title, "--fps", "30", "--out", out});
    ASSERT_TRUE(rec.until("started", kRecorderStartTimeout));
    std::this_thread::sleep_for(recorded);
    rec.process().signalGroup(SIGKILL);
    EXPECT_EQ(rec.finish().signal, SIGKILL);
    const json info = probe(out);
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_GE(std::stol(info["streams"][0]["nb_read_frames"].template get<std::string>()), 1);
    EXPECT_GE(std::stod(info["format"]["duration"].template get<std::string>()), minDuration);
  }

  // The window of that title recorded into file("sound.mp4") for 3 s with
  // --system-audio while a tone plays into the session's speakers: in info
  // what ffprobe reads of it, its picture and sound streams asserted.
  void recordTone(const std::string& title, json& info) {
    const std::string tone = file("tone.wav");
    const std::unique_ptr<ChildProcess> playing = playTone(env(), tone);
    const std::string out = file("sound.mp4");
    RecorderProcess rec(env(), {"--match", title, "--fps", "30", "--system-audio", "--out", out});
    ASSERT_TRUE(rec.until("started", kRecorderStartTimeout))
        << (rec.lines.empty() ? "" : rec.lines.back().dump())
        << rec.process().err().readAll(Millis(500));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stopRecording(rec);
    playing->stop();
    info = probe(out);
    ASSERT_EQ(info["streams"].size(), 2u) << info.dump();
  }

  TempDir dir_;
};

}  // namespace orvex::test
