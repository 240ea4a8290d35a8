// The GNOME Shell extension's install command: the entry form by the shell's
// version, and the user's enabled extensions kept, ours added once. Settings
// go to a key file in a private HOME (GSETTINGS_BACKEND=keyfile): no desktop
// session is needed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/environment.h"
#include "tests/harness/programs.h"

namespace orvex::test {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ExtensionInstall : public ::testing::Test {
 protected:
  std::vector<std::string> env() const {
    return childEnvironment("", {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.file("config"),
                                 "GSETTINGS_BACKEND=keyfile"});
  }
  CommandResult gsettings(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"gsettings"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, env());
  }
  CommandResult install(const std::string& version) const {
    return runCommand({"bash", kGnomeExtensionInstaller, "--dir", home_.file("extensions"),
                       "--shell-version", version},
                      env());
  }
  std::string installed(const std::string& file) const {
    return readFile(home_.file("extensions") + "/windowdata@orvex.org/" + file);
  }

  TempDir home_;
};

TEST_F(ExtensionInstall, AddsItselfToTheEnabledExtensionsOnce) {
  ASSERT_TRUE(gsettings({"set", "org.gnome.shell", "enabled-extensions", "['mine@example.org']"})
                  .status.success());
  for (int run = 0; run < 2; ++run) {
    const CommandResult result = install("43");
    ASSERT_TRUE(result.status.success()) << result.err;
    EXPECT_NE(result.out.find("loads it at the next login"), std::string::npos) << result.out;
  }
  EXPECT_EQ(gsettings({"get", "org.gnome.shell", "enabled-extensions"}).out,
            "['mine@example.org', 'windowdata@orvex.org']\n");
}

TEST_F(ExtensionInstall, PicksTheEntryFormByTheShellsVersion) {
  struct Case {
    const char* version;
    const char* entryMarker;  // only in that form's extension.js
    bool exports;             // windowdata.js and inputevents.js end with an export line
    const char* metadataVersion;
  };
  for (const Case& c :
       {Case{"43.9", "imports.gi", false, "\"43\""}, Case{"44", "imports.gi", false, "\"44\""},
        Case{"45", "import {Extension}", true, "\"45\""},
        Case{"GNOME Shell 47.1", "import {Extension}", true, "\"47\""}}) {
    const CommandResult result = install(c.version);
    ASSERT_TRUE(result.status.success()) << c.version << ": " << result.err;
    EXPECT_NE(installed("extension.js").find(c.entryMarker), std::string::npos) << c.version;
    EXPECT_EQ(installed("windowdata.js").find("export {") != std::string::npos, c.exports)
        << c.version;
    const std::string observer = installed("inputevents.js");
    EXPECT_NE(observer.find("var InputObserver"), std::string::npos) << c.version;
    EXPECT_EQ(observer.find("export {InputObserver}") != std::string::npos, c.exports) << c.version;
    EXPECT_NE(installed("metadata.json").find(c.metadataVersion), std::string::npos) << c.version;
  }
  const CommandResult old = install("42");
  EXPECT_FALSE(old.status.success());
}

// GNOME refuses a major version its metadata does not list: a newer shell
// still gets the extension, with one line saying so; a listed one gets none.
TEST_F(ExtensionInstall, WarnsOnlyWhenTheShellIsNewerThanTheListedVersions) {
  const std::string warning =
      "GNOME Shell 99 is newer than the versions this extension was tested with (43–50); it may "
      "not load until the extension's metadata lists 99\n";
  for (const char* version : {"43", "45", "50"}) {
    const CommandResult result = install(version);
    ASSERT_TRUE(result.status.success()) << version << ": " << result.err;
    EXPECT_EQ(result.err.find("is newer than"), std::string::npos) << version << ": " << result.err;
    EXPECT_NE(installed("metadata.json").find(std::string("\"") + version + "\""),
              std::string::npos)
        << version;
  }
  const CommandResult newer = install("99");
  ASSERT_TRUE(newer.status.success()) << newer.err;
  EXPECT_EQ(newer.err, warning);
  EXPECT_NE(installed("extension.js").find("import {Extension}"), std::string::npos);
}

}  // namespace
}  // namespace orvex::test
