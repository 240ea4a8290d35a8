// A GNOME Shell session without the project's extension: the listing and
// the stream fail with one line that names the install command, never
// with an empty list.

#include <gtest/gtest.h>

#include <string>

#include "tests/harness/child_process.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

TEST(GnomeWithoutExtension, ListingAndStreamingNameTheInstallCommand) {
  GnomeSessionOptions options;
  options.installExtension = false;
  GnomeSession session(options);
  const std::string expected =
      "The orvex GNOME Shell extension is not running: install it with "
      "scripts/install-gnome-extension.sh and log in again\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--list"}, std::vector<std::string>{"--match", "anything"}}) {
    std::vector<std::string> argv = {kSckMjpegProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = runCommand(argv, session.environment(), {}, Millis(60000));
    EXPECT_EQ(result.status.code, 1) << result.status.describe();
    EXPECT_EQ(result.err, expected);
    EXPECT_TRUE(result.out.empty());
  }
}

}  // namespace
}  // namespace orvex::test
