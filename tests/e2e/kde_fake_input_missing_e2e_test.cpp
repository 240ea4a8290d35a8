// A KWin session whose grant gives the window tool window management but
// not fake input: the window is still found, and the control mode says in
// one line that input cannot be posted, then fails with the action's own
// error, as on X11 without XTEST. Nothing reaches the window.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/input_log.h"
#include "tests/harness/kde_session_test.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

// The grant without fake input, installed into the session's own data
// directory, and KDE's service cache rebuilt (KWin reads it for each new
// client).
constexpr const char* kGrantWithoutFakeInput = R"(
set -e
bash "$1" --programs "$2" --no-cache
sed -i 's/org_kde_kwin_fake_input,//' "${XDG_DATA_HOME:-$HOME/.local/share}"/applications/org.orvex.*.desktop
if command -v kbuildsycoca6 >/dev/null; then
  kbuildsycoca6 --noincremental >/dev/null 2>&1
else
  XDG_MENU_PREFIX=kf5- kbuildsycoca5 --noincremental >/dev/null 2>&1
fi
)";

// A session without the harness's grant: the test installs its own.
class KdeWithoutFakeInput : public KdeSessionTest {
 protected:
  static void SetUpTestSuite() {
    KdeSessionOptions options;
    options.grant = false;
    startSession(options);
  }
};

TEST_F(KdeWithoutFakeInput, ControlSaysFakeInputIsMissingAndPostsNothing) {
  const CommandResult granted =
      runCommand({"bash", "-c", kGrantWithoutFakeInput, "grant", kKdeGrantInstaller, kBuildTree},
                 session_->environment(), "", Millis(120000));
  ASSERT_TRUE(granted.status.success()) << granted.err;

  TempDir dir;
  const std::string logPath = dir.file("input.jsonl");
  const std::string title = "no fake input";
  GtkFixture fixture(*session_, {"--title", title, "--log", logPath});
  // KWin takes in the rebuilt service cache a moment later.
  CommandResult listed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    listed = runCommand({kSckMjpegProgram, "--list"}, session_->environment(), "", Millis(60000));
    if (listed.status.success()) break;
    std::this_thread::sleep_for(Millis(100));
  }
  ASSERT_TRUE(listed.status.success()) << listed.err;
  ASSERT_NE(listed.out.find("\"title\":\"" + title + "\""), std::string::npos) << listed.out;

  const std::string refusal =
      "Input cannot be posted: KWin's fake-input interface is not available.\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--action", "tap"}, "", refusal + "Could not create mouse event\n"},
      {{"--action", "type"}, "hi", refusal + "Could not create Unicode keyboard event\n"},
      {{"--action", "press", "--keys", "a"}, "", refusal + "Could not create keyboard event\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> argv = {kSckMjpegProgram, "--control", "--match", title};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CommandResult result = runCommand(argv, session_->environment(), c.input, Millis(60000));
    EXPECT_TRUE(result.status.exited && result.status.code == 1) << result.status.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(buttonEvents(readLog(logPath)).empty());
  EXPECT_TRUE(ofType(readLog(logPath), "keyPress").empty());
}

}  // namespace
}  // namespace orvex::test
