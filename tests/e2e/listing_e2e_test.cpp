// orvex-sck-mjpeg --list against a real Xvfb, with and without a window
// manager, compared with what xwininfo, xprop and xdotool report.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/harness/fixture_process.h"
#include "tests/harness/programs.h"
#include "tests/harness/x_tools.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {
namespace {

using nlohmann::json;

struct Listing {
  CommandResult result;
  json rows;  // the parsed array (strict: ill-formed UTF-8 fails the parse)
};

Listing listWindows(const std::vector<std::string>& env) {
  Listing listing;
  listing.result = runCommand({kSckMjpegProgram, "--list"}, env);
  EXPECT_TRUE(listing.result.status.success())
      << listing.result.status.describe() << ": " << listing.result.err;
  EXPECT_EQ(listing.result.err, "");
  const std::string& out = listing.result.out;
  EXPECT_TRUE(!out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1)
      << "one line: " << out;
  listing.rows = json::parse(out);  // throws on anything but valid JSON in valid UTF-8
  EXPECT_TRUE(listing.rows.is_array());
  return listing;
}

const json* rowFor(const json& rows, unsigned long id) {
  for (const json& row : rows) {
    if (row.at("id").get<unsigned long>() == id) return &row;
  }
  return nullptr;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

void expectGeometryMatchesTools(const XvfbServer& server, const json& row, unsigned long id,
                                bool managed) {
  ToolRect outer = toolOuterFrame(server, id);
  EXPECT_EQ(row.at("x").get<long>(), outer.x);
  EXPECT_EQ(row.at("y").get<long>(), outer.y);
  EXPECT_EQ(row.at("width").get<long>(), outer.width);
  EXPECT_EQ(row.at("height").get<long>(), outer.height);

  // xdotool reads the client window alone: its size plus the frame extents
  // is the outer size. Its position is the client's only without a window
  // manager (under one it adds the frame offset twice, as wmctrl -lG does).
  CommandResult geometry = runTool(server, {"xdotool", "getwindowgeometry", std::to_string(id)});
  ASSERT_TRUE(geometry.status.success()) << geometry.err;
  long px = 0, py = 0, w = 0, h = 0;
  ASSERT_EQ(
      std::sscanf(geometry.out.c_str(),
                  "Window %*u\n Position: %ld,%ld %*s %*s\n Geometry: %ldx%ld", &px, &py, &w, &h),
      4)
      << geometry.out;
  auto extents = xpropFrameExtents(server, id).value_or(std::array<long, 4>{0, 0, 0, 0});
  EXPECT_EQ(row.at("width").get<long>(), w + extents[0] + extents[1]);
  EXPECT_EQ(row.at("height").get<long>(), h + extents[2] + extents[3]);
  if (!managed) {
    EXPECT_EQ(row.at("x").get<long>(), px);
    EXPECT_EQ(row.at("y").get<long>(), py);
  }
}

class ListingTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { start({}); }
  void start(const XvfbOptions& options) {
    openbox_.reset();
    server_ = std::make_unique<XvfbServer>(options);
    if (managed()) openbox_ = std::make_unique<OpenboxSession>(*server_);
  }
  void TearDown() override {
    openbox_.reset();
    server_.reset();
  }
  bool managed() const { return GetParam(); }
  Listing list() { return listWindows(server_->environment()); }

  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<OpenboxSession> openbox_;
};

TEST_P(ListingTest, EmptyScreenListsAnEmptyArray) { EXPECT_EQ(list().result.out, "[]\n"); }

TEST_P(ListingTest, FixtureWindowsListAsTheToolsSeeThem) {
  const std::string notes =
      "Notes \xe2\x80\x94 \xc3\xbcnic\xc3\xb6"
      "de \xe2\x9c\x93";
  Fixture fixture(*server_, {"--title", "iPhone 15 Pro", "--class", "simulator,Simulator",  //
                             "--geometry", "300x600+40+30",                                 //
                             "--window", "--title", notes, "--class", "notes,Notes",        //
                             "--geometry", "400x300+420+110"});
  Listing listing = list();
  ASSERT_EQ(listing.rows.size(), 2u) << listing.result.out;

  struct Expected {
    unsigned long id;
    std::string app;
    std::string title;
  };
  for (const Expected& e : {Expected{fixture.window(0), "Simulator", "iPhone 15 Pro"},
                            Expected{fixture.window(1), "Notes", notes}}) {
    SCOPED_TRACE(e.title);
    const json* row = rowFor(listing.rows, e.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->size(), 8u) << "exactly the eight keys";
    EXPECT_EQ(row->at("app"), e.app);
    EXPECT_EQ(row->at("title"), e.title);
    EXPECT_EQ(row->at("pid").get<long>(), fixture.pid());
    CommandResult pid = runTool(*server_, {"xdotool", "getwindowpid", std::to_string(e.id)});
    EXPECT_EQ(pid.out, std::to_string(row->at("pid").get<long>()) + "\n");
    expectGeometryMatchesTools(*server_, *row, e.id, managed());
  }
  // Topmost first: the window mapped last is on top.
  EXPECT_EQ(listing.rows[0].at("id").get<unsigned long>(), fixture.window(1));
  EXPECT_EQ(listing.rows[1].at("id").get<unsigned long>(), fixture.window(0));
}

TEST_P(ListingTest, WindowsUnder60PointsAreLeftOut) {
  const std::vector<std::string> sizes = {"200x200", "60x60", "59x59", "30x300", "300x30"};
  std::vector<std::string> args;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) args.push_back("--window");
    args.insert(args.end(), {"--title", "size " + sizes[i], "--geometry",
                             sizes[i] + "+" + std::to_string(20 + 230 * i) + "+50"});
  }
  Fixture fixture(*server_, args);
  Listing listing = list();
  int kept = 0, dropped = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    ToolRect outer = toolOuterFrame(*server_, fixture.window(i));
    bool big = outer.width >= 60 && outer.height >= 60;
    EXPECT_EQ(rowFor(listing.rows, fixture.window(i)) != nullptr, big)
        << "outer frame " << outer.width << "x" << outer.height;
    (big ? kept : dropped)++;
  }
  EXPECT_GE(kept, 2);
  EXPECT_GE(dropped, 2);
  if (!managed()) {
    // No frame: the client sizes themselves are the ones tested.
    EXPECT_NE(rowFor(listing.rows, fixture.window(1)), nullptr) << "60x60 is kept";
    EXPECT_EQ(rowFor(listing.rows, fixture.window(2)), nullptr) << "59x59 is left out";
  }
}

TEST_P(ListingTest, TitlesReachJsonAsValidUtf8) {
  struct Case {
    std::vector<std::string> args;
    std::string title;
  };
  const std::vector<Case> cases = {
      {{"--title-latin1-hex", hex("Caf\xe9 cr\xe8me")}, "Caf\xc3\xa9 cr\xc3\xa8me"},
      {{"--net-wm-name-hex", hex("ok\xff end")}, "ok\xef\xbf\xbd end"},
      {{"--net-wm-name-hex", hex("Gr\xc3\xbc\xc3\x9f"
                                 "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x89")},
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x89"},
      // _NET_WM_NAME wins over WM_NAME.
      {{"--title-latin1-hex", hex("old"), "--net-wm-name-hex", hex("new")}, "new"},
  };
  std::vector<std::string> args;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (i > 0) args.push_back("--window");
    args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
    args.insert(args.end(), {"--geometry", "200x150+" + std::to_string(10 + 210 * i) + "+20"});
  }
  Fixture fixture(*server_, args);
  Listing listing = list();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].title);
    const json* row = rowFor(listing.rows, fixture.window(i));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->at("title"), cases[i].title);
  }
}

TEST_P(ListingTest, CompoundTextTitleIsConverted) {
  Fixture fixture(*server_, {"--title-latin1-hex", hex("plain")});
  const std::string greek = "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac";
  // xprop, in a UTF-8 locale, stores text that STRING cannot hold as COMPOUND_TEXT.
  std::vector<std::string> env =
      childEnvironment(server_->displayName(), {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
  std::string id = std::to_string(fixture.window());
  ASSERT_TRUE(runCommand({"xprop", "-id", id, "-f", "WM_NAME", "8t", "-set", "WM_NAME", greek}, env)
                  .status.success());
  CommandResult type = runCommand({"xprop", "-id", id, "WM_NAME"}, env);
  ASSERT_NE(type.out.find("COMPOUND_TEXT"), std::string::npos) << type.out;
  Listing listing = list();
  const json* row = rowFor(listing.rows, fixture.window());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->at("title"), greek);
}

TEST_P(ListingTest, ProcessAndApplicationFoundWithoutTheirProperties) {
  Fixture fixture(*server_, {"--title", "no pid", "--no-pid",                  //
                             "--window", "--title", "no class", "--no-class",  //
                             "--window", "--title", "stated pid", "--pid", "4242"});
  Listing listing = list();
  const json* noPid = rowFor(listing.rows, fixture.window(0));
  const json* noClass = rowFor(listing.rows, fixture.window(1));
  const json* stated = rowFor(listing.rows, fixture.window(2));
  ASSERT_TRUE(noPid && noClass && stated);
  EXPECT_EQ(noPid->at("pid").get<long>(), fixture.pid()) << "from the X server's client record";
  EXPECT_EQ(noClass->at("app"), "orvex-fixture") << "the process's own name";
  EXPECT_EQ(stated->at("pid").get<long>(), 4242) << "_NET_WM_PID is believed";
}

TEST_P(ListingTest, WindowsWithoutAnyNameAreLeftOut) {
  XvfbOptions tcp;
  tcp.listenTcp = true;
  start(tcp);
  // Over TCP the server knows no process for the client, so a window with
  // neither title nor class has no name at all.
  Fixture remote(*server_,
                 {"--no-title", "--no-class", "--no-pid",  //
                  "--window", "--title", "Remote", "--no-class", "--no-pid"},
                 server_->tcpDisplayName());
  Listing listing = list();
  EXPECT_TRUE(xwininfo(*server_, remote.window(0)).viewable);
  EXPECT_EQ(rowFor(listing.rows, remote.window(0)), nullptr);
  const json* titled = rowFor(listing.rows, remote.window(1));
  ASSERT_NE(titled, nullptr);
  EXPECT_EQ(titled->at("pid"), 0) << "no owning application";
  EXPECT_EQ(titled->at("app"), "");
  EXPECT_EQ(titled->at("title"), "Remote");
}

TEST_P(ListingTest, WindowsComingAndGoingNeverFailTheListing) {
  Fixture fixture(*server_, {"--title", "Steady", "--churn"});
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE("listing " + std::to_string(i));
    Listing listing = list();
    EXPECT_NE(rowFor(listing.rows, fixture.window()), nullptr);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, ListingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Openbox" : "NoWindowManager";
                         });

TEST(ListingWithoutServerTest, UnreachableDisplayIsOneErrorLine) {
  for (std::string display : {"", ":4093"}) {
    SCOPED_TRACE("DISPLAY=" + display);
    CommandResult r = runCommand({kSckMjpegProgram, "--list"}, childEnvironment(display));
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
    if (!display.empty()) {
      EXPECT_NE(r.err.find(display), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace orvex::test
