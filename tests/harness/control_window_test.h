#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/input_log.h"
#include "tests/harness/programs.h"

namespace orvex::test {

// The window tool's control mode against a GTK 4 fixture window that logs
// the input it receives, on a Wayland session shared by the suite
// (SessionTest: GnomeSessionTest, KdeSessionTest, which hold session_).
template <class SessionTest>
class ControlWindowTest : public SessionTest {
 protected:
  using json = nlohmann::json;

  // A desktop's control tests are two suites, its own and the ones both
  // desktops share (tests/e2e/shared_control_tests.h), on one session as
  // if they were one: the first suite starts it, and it ends with the
  // program's last test (a fresh session behaves differently at first).
  static void SetUpTestSuite() {
    if (SessionTest::session_ != nullptr || !SessionTest::startError_.empty()) return;
    SessionTest::startSession();
    ::testing::UnitTest::GetInstance()->listeners().Append(new SessionEnd);
  }
  static void TearDownTestSuite() {}

  // A fixture window of its own for each test, titled after the test. The
  // earlier one goes first: a window closing where the new one opens (both
  // centred, of one size) must not take its input.
  void openFixture(const std::vector<std::string>& extra = {}) {
    fixture_.reset();
    title_ =
        std::string("control ") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove(logPath());
    std::vector<std::string> args = {"--title", title_, "--size", "400x300", "--log", logPath()};
    args.insert(args.end(), extra.begin(), extra.end());
    fixture_ = std::make_unique<GtkFixture>(*SessionTest::session_, args);
  }

  std::string logPath() const { return dir_.file("input.jsonl"); }
  std::vector<json> log() const { return readLog(logPath()); }

  CommandResult control(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {kSckMjpegProgram, "--control", "--match", title_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, SessionTest::session_->environment(), input, Millis(60000));
  }

  json controlOk(const std::vector<std::string>& args, const std::string& input = "") {
    const CommandResult result = control(args, input);
    EXPECT_TRUE(result.status.success()) << result.status.describe() << ": " << result.err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    return json::parse(result.out);
  }

  // Waits until the log holds count events of the type; the whole log.
  std::vector<json> waitForEvents(const std::string& type, size_t count) {
    return test::waitForEvents(logPath(), type, count);
  }

  std::pair<int, int> size() const { return fixture_->size(); }

  // The JSON value of the fixture's next answer line "<word> JSON".
  static json answer(GtkFixture& fixture, const std::string& word) {
    fixture.command(word);
    const std::optional<std::string> line = fixture.waitForLine(word + " ", Millis(10000));
    if (!line) return json("no answer");
    return json::parse(line->substr(word.size() + 1));
  }

  TempDir dir_;
  std::string title_;
  std::unique_ptr<GtkFixture> fixture_;

 private:
  struct SessionEnd : ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest&) override { SessionTest::TearDownTestSuite(); }
  };
};

}  // namespace orvex::test
