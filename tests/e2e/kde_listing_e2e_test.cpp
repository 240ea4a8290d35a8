// Listing and window selection on a headless KWin session of the file's
// own, with the grant installed for the build tree's programs and GTK 4
// fixture windows. KWin's own view of its windows (a KWin script) is the
// independent reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kde/kde_windows.h"
#include "platform/kde/kwin_connection.h"
#include "tests/harness/child_process.h"
#include "tests/harness/gnome_session.h"
#include "tests/harness/kde_session_test.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

class KdeListing : public KdeSessionTest {
 protected:
  static CommandResult tool(const std::vector<std::string>& args,
                            const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argv = {kSckMjpegProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, session_->environment(extraEnv), {}, Millis(60000));
  }

  static nlohmann::json list(const std::vector<std::string>& args = {"--list"}) {
    const CommandResult result = tool(args);
    EXPECT_TRUE(result.status.success()) << result.status.describe() << " " << result.err;
    return nlohmann::json::parse(result.out, nullptr, false);
  }

  static std::vector<nlohmann::json> rowsOf(const nlohmann::json& rows, pid_t pid) {
    std::vector<nlohmann::json> found;
    for (const auto& row : rows) {
      if (row["pid"] == pid) found.push_back(row);
    }
    return found;
  }

  static std::optional<KwinScriptWindow> kwinsView(pid_t pid) {
    const auto windows = session_->scriptedWindows();
    if (!windows) return std::nullopt;
    for (const KwinScriptWindow& w : *windows) {
      if (w.pid == pid) return w;
    }
    return std::nullopt;
  }
};

TEST_F(KdeListing, ListsEachWindowOnceWithItsPidTitleAndFrame) {
  GtkFixture first(*session_, {"--title", "Listing first", "--app-id", "org.orvex.KdeFirst",
                               "--size", "420x310"});
  GtkFixture second(*session_, {"--title", "Listing second", "--app-id", "org.orvex.KdeSecond",
                                "--size", "500x350"});
  // Chosen by itself: a Wayland display is named and KWin is on the bus.
  const nlohmann::json rows = list();
  for (GtkFixture* fixture : {&first, &second}) {
    const std::vector<nlohmann::json> mine = rowsOf(rows, fixture->pid());
    ASSERT_EQ(mine.size(), 1u) << rows.dump();
    const nlohmann::json& row = mine.front();
    const std::optional<KwinScriptWindow> kwin = kwinsView(fixture->pid());
    ASSERT_TRUE(kwin.has_value()) << session_->log();
    EXPECT_EQ(row["title"], kwin->caption);
    // The frame, decorations included, as KWin has it (KWin 6 keeps
    // fractions of a pixel, the protocol whole ones); its client area is
    // what the fixture reports (KWin 5 leaves GTK's own decorations, so
    // there the two are one).
    EXPECT_NEAR(row["x"].get<double>(), kwin->x, 1);
    EXPECT_NEAR(row["y"].get<double>(), kwin->y, 1);
    EXPECT_NEAR(row["width"].get<double>(), kwin->width, 1);
    EXPECT_NEAR(row["height"].get<double>(), kwin->height, 1);
    EXPECT_NEAR(kwin->clientWidth, fixture->size().first, 1);
    EXPECT_NEAR(kwin->clientHeight, fixture->size().second, 1);
    if (session_->kwinMajorVersion() == 5) {
      EXPECT_NEAR(row["width"].get<int>(), fixture->size().first, 1);
      EXPECT_NEAR(row["height"].get<int>(), fixture->size().second, 1);
    }
    std::cout << "KWin " << session_->kwinMajorVersion() << ": listed frame " << row["width"] << "x"
              << row["height"] << ", client " << kwin->clientWidth << "x" << kwin->clientHeight
              << "\n";
    // The app id, as no .desktop file names it.
    EXPECT_EQ(row["app"], fixture == &first ? "org.orvex.KdeFirst" : "org.orvex.KdeSecond");
    EXPECT_GT(row["id"].get<int64_t>(), 0);
  }
  // Topmost first: the newer window opened over the older.
  const auto at = [&](pid_t pid) {
    return std::find_if(rows.begin(), rows.end(),
                        [&](const nlohmann::json& r) { return r["pid"] == pid; }) -
           rows.begin();
  };
  EXPECT_LT(at(second.pid()), at(first.pid())) << rows.dump();
}

TEST_F(KdeListing, IdsStayTheSameAcrossRunsAndMinimizedWindowsAreLeftOut) {
  GtkFixture fixture(*session_, {"--title", "Listing kept", "--size", "300x200"});
  GtkFixture hidden(*session_, {"--title", "Listing minimized", "--size", "300x200"});
  const std::vector<nlohmann::json> before = rowsOf(list(), fixture.pid());
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(rowsOf(list(), hidden.pid()).size(), 1u);

  hidden.command("minimize");
  nlohmann::json rows;
  for (int attempt = 0; attempt < 50; ++attempt) {
    rows = list();
    if (rowsOf(rows, hidden.pid()).empty()) break;
    std::this_thread::sleep_for(Millis(100));
  }
  EXPECT_TRUE(rowsOf(rows, hidden.pid()).empty()) << rows.dump();
  const std::vector<nlohmann::json> after = rowsOf(rows, fixture.pid());
  ASSERT_EQ(after.size(), 1u) << rows.dump();
  EXPECT_EQ(after.front()["id"], before.front()["id"]);
}

TEST_F(KdeListing, TheApplicationNameComesFromItsDesktopFile) {
  // A .desktop file named after the app id, in the session's data
  // directory, names the application as the task manager shows it.
  std::string dataHome;
  for (const std::string& entry : session_->environment()) {
    if (entry.rfind("XDG_DATA_HOME=", 0) == 0) dataHome = entry.substr(14);
  }
  ASSERT_FALSE(dataHome.empty());
  const std::string desktopFile = dataHome + "/applications/org.orvex.KdeNamed.desktop";
  {
    std::ofstream out(desktopFile);
    out << "[Desktop Entry]\nType=Application\nName=Orvex Named Fixture\nExec=true\n";
  }
  GtkFixture fixture(*session_, {"--title", "Named", "--app-id", "org.orvex.KdeNamed"});
  const std::vector<nlohmann::json> rows = rowsOf(list(), fixture.pid());
  std::remove(desktopFile.c_str());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front()["app"], "Orvex Named Fixture");
}

TEST_F(KdeListing, TheWindowSourceActivatesAWindowThroughItsActiveState) {
  GtkFixture below(*session_, {"--title", "Activated later"});
  GtkFixture above(*session_, {"--title", "Active first"});
  // This test process talks to KWin itself: it needs a grant of its own.
  session_->grant(std::filesystem::read_symlink("/proc/self/exe"));
  // KWin takes in the rebuilt service cache a moment later.
  std::shared_ptr<kde::KwinConnection> connection;
  for (int attempt = 0; attempt < 100; ++attempt) {
    connection = std::make_shared<kde::KwinConnection>(session_->socketPath());
    if (connection->version(kde::kWindowManagementGlobal)) break;
    std::this_thread::sleep_for(Millis(100));
  }
  ASSERT_TRUE(connection->version(kde::kWindowManagementGlobal).has_value()) << session_->log();
  kde::KdeWindowSource source(connection);
  std::optional<uint32_t> belowId;
  for (const kde::KwinWindow& w : source.windows()) {
    if (w.pid == below.pid()) belowId = w.id;
  }
  ASSERT_TRUE(belowId.has_value());
  ASSERT_TRUE(source.activateWindow(*belowId));
  const std::optional<kde::KwinWindow> activated = source.window(*belowId);
  ASSERT_TRUE(activated.has_value());
  EXPECT_NE(activated->state & kde::kStateActive, 0u);
  // KWin itself says so, and raised it: it is now the topmost window.
  const std::optional<KwinScriptWindow> kwin = kwinsView(below.pid());
  ASSERT_TRUE(kwin.has_value());
  EXPECT_TRUE(kwin->active);
  EXPECT_EQ(source.windows().front().id, *belowId);
  EXPECT_FALSE(source.activateWindow(4000000));
}

TEST_F(KdeListing, SelectionFailsWithTheSameTextsAsElsewhere) {
  GtkFixture fixture(*session_, {"--title", "Selection fixture"});
  const CommandResult none =
      tool({"--control", "--window-id", "4000000", "--match", "no such window anywhere"});
  EXPECT_EQ(none.status.code, 1);
  EXPECT_EQ(none.err, "No matching window for query: no such window anywhere\n");
}

TEST_F(KdeListing, NamedDesktopsAndUnknownOnes) {
  GtkFixture fixture(*session_, {"--title", "Named desktop"});
  EXPECT_EQ(rowsOf(list({"--desktop", "kde", "--list"}), fixture.pid()).size(), 1u);
  const CommandResult unknown = tool({"--desktop", "plasma", "--list"});
  EXPECT_EQ(unknown.status.code, 1);
  EXPECT_EQ(unknown.err, "Unknown desktop: plasma (use x11, gnome or kde)\n");
  // The recorder keeps its choice: KDE is not one of its desktops yet.
  const CommandResult recorder = runCommand({kCaptureProgram, "--desktop", "kde", "--list"},
                                            session_->environment(), {}, Millis(60000));
  EXPECT_EQ(recorder.status.code, 1);
  EXPECT_EQ(recorder.out,
            "{\"error\":\"Unknown desktop: kde (use x11 or gnome)\",\"event\":\"error\"}\n");
}

TEST_F(KdeListing, ARequestedKdeWithoutKwinSaysSoAndNeverFallsBack) {
  const CommandResult result =
      tool({"--desktop", "kde", "--list"}, {"WAYLAND_DISPLAY=orvex-no-such-display"});
  EXPECT_EQ(result.status.code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("cannot connect to KWin's Wayland display ", 0), 0u) << result.err;
}

}  // namespace
}  // namespace orvex::test
