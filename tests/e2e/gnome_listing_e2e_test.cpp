// Listing and window selection on a headless GNOME Shell session of the
// file's own, with the project's extension and GTK 4 fixture windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/gnome_session_test.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

class GnomeListing : public GnomeSessionTest {
 protected:
  static CommandResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kSckMjpegProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, session_->environment(), {}, Millis(60000));
  }

  // The rows of --list that belong to a process.
  static std::vector<nlohmann::json> rowsOf(const nlohmann::json& list, pid_t pid) {
    std::vector<nlohmann::json> rows;
    for (const auto& row : list) {
      if (row["pid"] == pid) rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(GnomeListing, ListsEveryNormalWindowOnceWithItsOwnSizeAndLeavesMinimizedOnesOut) {
  GtkFixture first(*session_, {"--title", "Listing first", "--app-id", "org.orvex.ListingFirst",
                               "--size", "420x310"});
  GtkFixture second(*session_, {"--title", "Listing second", "--app-id", "org.orvex.ListingSecond",
                                "--size", "500x350"});
  GtkFixture hidden(*session_,
                    {"--title", "Listing minimized", "--app-id", "org.orvex.ListingMinimized"});
  hidden.command("minimize");

  // Autodetected: WAYLAND_DISPLAY is set and Mutter's screen cast is on the
  // session bus. The minimizing is done once the shell stops showing it.
  nlohmann::json list;
  for (int attempt = 0; attempt < 50; ++attempt) {
    const CommandResult result = tool({"--list"});
    ASSERT_TRUE(result.status.success()) << result.status.describe() << " " << result.err;
    list = nlohmann::json::parse(result.out);
    if (rowsOf(list, hidden.pid()).empty()) break;
    std::this_thread::sleep_for(Millis(100));
  }
  EXPECT_TRUE(rowsOf(list, hidden.pid()).empty()) << list.dump();

  struct Expected {
    GtkFixture* fixture;
    const char* title;
    const char* app;
  };
  for (const Expected& e : {Expected{&first, "Listing first", "org.orvex.ListingFirst"},
                            Expected{&second, "Listing second", "org.orvex.ListingSecond"}}) {
    const std::vector<nlohmann::json> rows = rowsOf(list, e.fixture->pid());
    ASSERT_EQ(rows.size(), 1u) << list.dump();
    const nlohmann::json& row = rows[0];
    EXPECT_EQ(row["title"], e.title);
    EXPECT_EQ(row["app"], e.app);
    EXPECT_LE(std::abs(row["width"].get<int>() - e.fixture->size().first), 1) << row.dump();
    EXPECT_LE(std::abs(row["height"].get<int>() - e.fixture->size().second), 1) << row.dump();
    EXPECT_EQ(row.size(), 8u) << row.dump();
  }

  // Asked for by name, the same listing.
  const CommandResult named = tool({"--desktop", "gnome", "--list"});
  ASSERT_TRUE(named.status.success()) << named.err;
  EXPECT_EQ(rowsOf(nlohmann::json::parse(named.out), first.pid()).size(), 1u);
}

// Streaming stops once the selection is made: the "capturing" line names
// the window chosen.
std::string chosenBy(GnomeSession& session, const std::vector<std::string>& args) {
  ChildOptions options;
  options.argv = {kSckMjpegProgram};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = session.environment();
  options.pipeStderr = true;
  options.stdoutFile = "/dev/null";
  ChildProcess stream(options);
  const std::optional<std::string> line = stream.err().readLine(Millis(60000));
  stream.stop();
  return line.value_or("");
}

TEST_F(GnomeListing, WindowIdAndQuerySelectAsOnX11) {
  GtkFixture first(*session_, {"--title", "Select first", "--app-id", "org.orvex.SelectFirst"});
  GtkFixture second(*session_, {"--title", "Select second", "--app-id", "org.orvex.SelectSecond",
                                "--size", "300x200"});
  const CommandResult listed = tool({"--list"});
  ASSERT_TRUE(listed.status.success()) << listed.err;
  const auto rows = rowsOf(nlohmann::json::parse(listed.out), second.pid());
  ASSERT_EQ(rows.size(), 1u);
  const std::string secondId = std::to_string(rows[0]["id"].get<uint64_t>());

  // The id from the listing wins over the query, in the next command.
  EXPECT_EQ(chosenBy(*session_, {"--window-id", secondId, "--match", "Select first"}),
            "capturing org.orvex.SelectSecond Select second 300x200");
  EXPECT_EQ(chosenBy(*session_, {"--match", "select FIRST"})
                .rfind("capturing org.orvex.SelectFirst Select first ", 0),
            0u);
  // An id nobody has falls back to the query.
  EXPECT_EQ(chosenBy(*session_, {"--window-id=4294967295", "--match", "Select second"}),
            "capturing org.orvex.SelectSecond Select second 300x200");

  const CommandResult none = tool({"--match", "no such window here"});
  EXPECT_EQ(none.status.code, 1) << none.status.describe();
  EXPECT_EQ(none.err, "No matching window for query: no such window here\n");
  EXPECT_TRUE(none.out.empty());
}

// Control and recording on GNOME have tests of their own.

// The recorder lists the monitor as a display whose id is the same in
// every run: FNV-1a of its connector's name ("Meta-0").
TEST_F(GnomeListing, TheRecorderListsTheMonitorByItsConnectorsStableId) {
  uint32_t expected = 2166136261u;
  for (const char c : std::string("Meta-0")) {
    expected = (expected ^ static_cast<uint8_t>(c)) * 16777619u;
  }
  for (int run = 0; run < 2; ++run) {
    const CommandResult listed =
        runCommand({kCaptureProgram, "--list"}, session_->environment(), {}, Millis(60000));
    ASSERT_EQ(listed.status.code, 0) << listed.out;
    const nlohmann::json line = nlohmann::json::parse(listed.out);
    ASSERT_EQ(line["displays"].size(), 1u) << listed.out;
    const nlohmann::json& display = line["displays"][0];
    EXPECT_EQ(display["id"], expected);
    EXPECT_EQ(display["main"], true);
    EXPECT_EQ(display["w"], 1920);
    EXPECT_EQ(display["h"], 1080);
  }
}

TEST_F(GnomeListing, AnUnknownDesktopIsAnError) {
  const CommandResult result = tool({"--desktop", "plasma", "--list"});
  EXPECT_EQ(result.status.code, 1);
  EXPECT_EQ(result.err, "Unknown desktop: plasma (use x11, gnome or kde)\n");
}

TEST_F(GnomeListing, ARequestedGnomeWithoutASessionBusSaysSoAndNeverFallsBack) {
  std::vector<std::string> env;
  for (const std::string& entry : session_->environment()) {
    if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 &&
        entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) {
      env.push_back(entry);
    }
  }
  const CommandResult result = runCommand({kSckMjpegProgram, "--desktop", "gnome", "--list"}, env);
  EXPECT_EQ(result.status.code, 1);
  EXPECT_EQ(result.err, "GNOME desktop: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)\n");
  EXPECT_TRUE(result.out.empty());
}

}  // namespace
}  // namespace orvex::test
