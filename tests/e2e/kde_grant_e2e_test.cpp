// A KWin session where the programs have no grant: KWin then offers them
// none of its privileged interfaces, and every mode says how to install
// the grant, never an empty list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/kde_session_test.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

using KdeWithoutGrant = KdeSessionTestOf<false>;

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
  const CommandResult listed =
      runCommand({kSckMjpegProgram, "--list"}, session_->environment(), {}, Millis(60000));
  ASSERT_TRUE(listed.status.success()) << listed.err;
  EXPECT_NE(listed.out.find("\"title\":\"Granted later\""), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace orvex::test
