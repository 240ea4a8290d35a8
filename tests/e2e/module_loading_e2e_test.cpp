// Loading the desktops' and the media libraries' modules, end to end: the
// real programs on an Xvfb of the test's own. What a run maps is read from
// the dynamic loader's own record (LD_DEBUG=libs) or from /proc/PID/maps, so
// a library that creeps back into the start fails here.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/fixture_process.h"
#include "tests/harness/programs.h"
#include "tests/harness/xvfb_server.h"

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

// The libraries a start must not map: GNOME's (GLib, GIO, PipeWire), the
// encoders' and FFmpeg's.
const std::vector<std::string> kLateLibraries = {
    "libglib-2.0", "libgio-2.0", "libgobject-2.0", "libpipewire-0.3", "libavcodec", "libavformat",
    "libavutil",   "libswscale", "libswresample",  "libturbojpeg",    "libjpeg",    "libpulse",
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file the loader's record of one run (all its LD_DEBUG_OUTPUT files)
// names as loaded ("file=NAME [0];  needed by" / "... dynamically loaded by").
std::string loaderRecord(const TempDir& dir) {
  std::string record;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("ld.", 0) == 0) record += readFile(entry.path());
  }
  return record;
}

std::vector<std::string> lateLibrariesIn(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& name : kLateLibraries) {
    if (text.find(name) != std::string::npos) found.push_back(name);
  }
  return found;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

struct StartCase {
  const char* program;
  std::vector<std::string> args;
  bool loadsX11;  // the run needs the desktop
};

class StartTest : public ::testing::TestWithParam<StartCase> {
 protected:
  XvfbServer server_;
};

TEST_P(StartTest, MapsNeitherGnomeNorMediaLibraries) {
  const StartCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> argv = {c.program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const CommandResult result =
      runCommand(argv, server_.environment({"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + dir.file("ld")}));
  ASSERT_TRUE(result.status.success()) << result.status.describe() << result.err;
  const std::string record = loaderRecord(dir);
  // The record is there and complete enough to say what was loaded.
  ASSERT_NE(record.find("libc.so.6"), std::string::npos) << "no loader record";
  EXPECT_EQ(record.find("/x11.so") != std::string::npos, c.loadsX11);
  EXPECT_EQ(joined(lateLibrariesIn(record)), "");
  EXPECT_EQ(record.find("/gnome.so"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runs, StartTest,
                         ::testing::Values(StartCase{kSckMjpegProgram, {"--version"}, false},
                                           StartCase{kSckMjpegProgram, {"--help"}, false},
                                           StartCase{kSckMjpegProgram, {"--list"}, true},
                                           StartCase{kCaptureProgram, {"--version"}, false},
                                           StartCase{kCaptureProgram, {"--help"}, false},
                                           StartCase{kCaptureProgram, {"--list"}, true}),
                         [](const ::testing::TestParamInfo<StartCase>& param) {
                           return std::string(fs::path(param.param.program).filename() ==
                                                      "orvex-capture"
                                                  ? "capture"
                                                  : "tool") +
                                  "_" + param.param.args[0].substr(2);
                         });

TEST(StreamingModules, AStreamLoadsTheJpegEncoderAndNothingOfGnomeOrFfmpeg) {
  XvfbServer server;
  Fixture fixture(server, {"--title", "Still", "--geometry", "200x150+10+10", "--color", "ffff00"});
  TempDir dir;
  ChildOptions options;
  options.argv = {kSckMjpegProgram, "--window-id", std::to_string(fixture.window()), "--fps", "10"};
  options.env = server.environment();
  options.stdoutFile = dir.file("out");
  options.pipeStderr = true;
  ChildProcess stream(options);
  bool started = false;
  while (const auto line = stream.err().readLine(Millis(20000))) {
    if (*line == "first ScreenCaptureKit frame") {
      started = true;
      break;
    }
  }
  ASSERT_TRUE(started) << "the stream did not start";
  // The first part reaches standard output after that line.
  for (int i = 0; i < 500 && fs::file_size(dir.file("out")) == 0; ++i) {
    std::this_thread::sleep_for(Millis(20));
  }
  const std::string maps = readFile("/proc/" + std::to_string(stream.pid()) + "/maps");
  stream.stop();
  EXPECT_NE(maps.find("/jpeg.so"), std::string::npos);
  EXPECT_NE(maps.find("libturbojpeg"), std::string::npos);
  // The window at its own size needs no scaling: libswscale stays out too.
  std::vector<std::string> late = lateLibrariesIn(maps);
  std::erase(late, std::string("libturbojpeg"));
  std::erase(late, std::string("libjpeg"));
  EXPECT_EQ(joined(late), "");
  EXPECT_GT(fs::file_size(dir.file("out")), 0u);
}

// A copy of the installed layout (programs in bin/, modules in the package's
// library directory), with one module moved aside.
class InstalledCopy {
 public:
  explicit InstalledCopy(const std::string& missing) {
    root_ = fs::canonical(dir_.path());
    const fs::path bin = root_ / "bin";
    modules_ = (bin / ORVEX_MODULE_DIRECTORY).lexically_normal();
    fs::create_directories(bin);
    fs::create_directories(modules_);
    fs::copy_file(kSckMjpegProgram, bin / "orvex-sck-mjpeg");
    fs::copy_file(kCaptureProgram, bin / "orvex-capture");
    for (const auto& entry : fs::directory_iterator(fs::path(kCaptureProgram).parent_path())) {
      if (entry.path().extension() == ".so")
        fs::copy_file(entry.path(), modules_ / entry.path().filename());
    }
    fs::rename(modules_ / (missing + ".so"), root_ / (missing + ".so.aside"));
  }
  // Puts file where the named module was.
  void replace(const std::string& module, const fs::path& file) const {
    fs::copy_file(file, modules_ / (module + ".so"), fs::copy_options::overwrite_existing);
  }
  std::string program(const std::string& name) const { return (root_ / "bin" / name).string(); }
  std::string module(const std::string& name) const { return (modules_ / (name + ".so")).string(); }

 private:
  TempDir dir_;
  fs::path root_;
  fs::path modules_;
};

struct MissingCase {
  const char* desktop;
  const char* module;
  const char* what;
  const char* package;
};

class MissingModuleTest : public ::testing::TestWithParam<MissingCase> {
 protected:
  XvfbServer server_;
};

TEST_P(MissingModuleTest, IsOneLineNamingTheFileAndThePackage) {
  const MissingCase& c = GetParam();
  InstalledCopy copy(c.module);
  const std::string expected = std::string(c.what) + " is not installed: cannot load " +
                               copy.module(c.module) + " (install " + c.package + ")";

  const CommandResult tool = runCommand(
      {copy.program("orvex-sck-mjpeg"), "--desktop", c.desktop, "--list"}, server_.environment());
  EXPECT_EQ(tool.status.describe(), (ExitStatus{true, 1, 0}.describe()));
  EXPECT_EQ(tool.out, "");
  EXPECT_EQ(tool.err, expected + "\n");

  const CommandResult recorder = runCommand(
      {copy.program("orvex-capture"), "--desktop", c.desktop, "--list"}, server_.environment());
  EXPECT_EQ(recorder.status.describe(), (ExitStatus{true, 1, 0}.describe()));
  const nlohmann::json line = nlohmann::json::parse(recorder.out, nullptr, false);
  ASSERT_TRUE(line.is_object()) << recorder.out;
  EXPECT_EQ(line["event"], "error");
  EXPECT_EQ(line["error"], expected);
}

INSTANTIATE_TEST_SUITE_P(Modules, MissingModuleTest,
                         ::testing::Values(MissingCase{"gnome", "gnome", "The GNOME backend",
                                                       "orvex-gnome"},
                                           MissingCase{"x11", "x11", "The X11 backend", "orvex"}),
                         [](const ::testing::TestParamInfo<MissingCase>& param) {
                           return std::string(param.param.module);
                         });

TEST(InstalledLayout, RefusesADesktopModuleOfAnotherVersion) {
  XvfbServer server;
  InstalledCopy copy("gnome");
  copy.replace("gnome", ORVEX_OTHER_VERSION_MODULE);
  const std::string expected = "The GNOME backend is of another version: " + copy.module("gnome") +
                               " (the module's ABI is 1, the program's " +
                               std::to_string(ORVEX_PROGRAMS_MODULE_ABI) +
                               "; install orvex-gnome of this program's version)";
  const CommandResult tool = runCommand(
      {copy.program("orvex-sck-mjpeg"), "--desktop", "gnome", "--list"}, server.environment());
  EXPECT_EQ(tool.status.describe(), (ExitStatus{true, 1, 0}.describe()));
  EXPECT_EQ(tool.err, expected + "\n");
  EXPECT_EQ(tool.out, "");
}

TEST(InstalledLayout, FindsTheModulesInThePackagesLibraryDirectory) {
  XvfbServer server;
  Fixture fixture(server, {"--title", "Found", "--geometry", "200x150+10+10", "--color", "00ffff"});
  // Nothing beside the programs: only the library directory has modules.
  InstalledCopy copy("gnome");
  const CommandResult listing =
      runCommand({copy.program("orvex-sck-mjpeg"), "--list"}, server.environment());
  ASSERT_TRUE(listing.status.success()) << listing.err;
  EXPECT_NE(listing.out.find("\"title\":\"Found\""), std::string::npos) << listing.out;
}

}  // namespace
}  // namespace orvex::test
