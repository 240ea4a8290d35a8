// A KWin session where the programs have no grant: KWin then offers them
// none of its privileged interfaces, and every mode says how to install
// the grant, never an empty list.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/kde_session_test.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

class KdeWithoutGrant : public KdeSessionTest {
 protected:
  static void SetUpTestSuite() {
    KdeSessionOptions options;
    options.grant = false;
    startSession(options);
  }
};

constexpr const char* kNotGranted =
    "KWin does not grant this program its window-management interface: install the grants "
    "with scripts/install-kde-grants.sh\n";

TEST_F(KdeWithoutGrant, EveryModeNamesTheGrantCommand) {
  GtkFixture fixture(*session_, {"--title", "Ungranted"});
  const std::vector<std::vector<std::string>> modes = {
      {"--list"},
      {"--desktop", "kde", "--list"},
      {"--control", "--match", "Ungranted", "--action", "tap"},
      {"--match", "Ungranted"},
  };
  for (const std::vector<std::string>& args : modes) {
    std::vector<std::string> argv = {kSckMjpegProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = runCommand(argv, session_->environment(), {}, Millis(60000));
    EXPECT_EQ(result.status.code, 1) << args.front();
    EXPECT_EQ(result.out, "") << args.front();
    EXPECT_EQ(result.err, kNotGranted) << args.front();
  }
}

TEST_F(KdeWithoutGrant, TheInstallCommandGrantsWithoutRestartingKwin) {
  GtkFixture fixture(*session_, {"--title", "Granted later"});
  const CommandResult installed = runCommand({"bash", kKdeGrantInstaller, "--programs", kBuildTree},
                                             session_->environment(), {}, Millis(120000));
  ASSERT_TRUE(installed.status.success()) << installed.err;
  // KWin takes in the rebuilt service cache a moment later.
  CommandResult listed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    listed = runCommand({kSckMjpegProgram, "--list"}, session_->environment(), {}, Millis(60000));
    if (listed.status.success()) break;
    EXPECT_EQ(listed.err, kNotGranted);
    std::this_thread::sleep_for(Millis(100));
  }
  ASSERT_TRUE(listed.status.success()) << listed.err;
  EXPECT_NE(listed.out.find("\"title\":\"Granted later\""), std::string::npos) << listed.out;
}

// Last in the file: it takes KWin away from the session.
TEST_F(KdeWithoutGrant, WithoutKwinARequestedKdeSaysSoAndNeverFallsBack) {
  session_->killKwin();
  const CommandResult result = runCommand({kSckMjpegProgram, "--desktop", "kde", "--list"},
                                          session_->environment(), {}, Millis(60000));
  EXPECT_EQ(result.status.code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind(
                "cannot connect to KWin's Wayland display " + session_->socketName() + ": ", 0),
            0u)
      << result.err;
}

}  // namespace
}  // namespace orvex::test
