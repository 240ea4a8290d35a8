// The completion words read off the option tables, and the scripts made
// from them.

#include "packaging/shell_completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex-capture/capture_option_table.h"
#include "sck-mjpeg/option_table.h"

namespace orvex {
namespace {

using Words = std::vector<std::string>;

struct ValuesCase {
  const OptionSpec* option;
  Words values;
  ValueKind kind;
};

class CompletionValuesTest : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(CompletionValuesTest, ComeFromTheTableEntry) {
  const ValuesCase& c = GetParam();
  EXPECT_EQ(completionValues(*c.option), c.values);
  EXPECT_EQ(valueKind(*c.option), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CompletionValuesTest,
    ::testing::Values(
        // Every word the meaning lists, the default among them.
        ValuesCase{&sck::opt::action,
                   {"tap", "click", "double_click", "right_click", "hover", "scroll", "type",
                    "press", "fill", "select_option", "drag", "swipe"},
                   ValueKind::words},
        ValuesCase{&sck::opt::desktop, {"x11", "gnome", "kde"}, ValueKind::words},
        ValuesCase{&capture::opt::desktop, {"x11", "gnome"}, ValueKind::words},
        // A word in parentheses is a remark, not a value; the default is one.
        ValuesCase{&capture::opt::codec, {"hevc", "h264"}, ValueKind::words},
        // Examples, other options and free text offer nothing.
        ValuesCase{&sck::opt::keys, {}, ValueKind::none},
        ValuesCase{&sck::opt::x2, {}, ValueKind::none},
        ValuesCase{&sck::opt::match, {}, ValueKind::none},
        ValuesCase{&capture::opt::display, {}, ValueKind::none},
        ValuesCase{&sck::opt::list, {}, ValueKind::none},
        // Paths complete as files, window ids from the listing.
        ValuesCase{&capture::opt::out, {}, ValueKind::files},
        ValuesCase{&sck::opt::windowID, {}, ValueKind::windowIds},
        ValuesCase{&capture::opt::windowID, {}, ValueKind::windowIds}));

TEST(ShellCompletion, ScriptsNameEveryOptionOfTheTable) {
  const std::string bash = bashCompletion("orvex-sck-mjpeg", sck::optionTable());
  const std::string zsh = zshCompletion("orvex-sck-mjpeg", sck::optionTable());
  for (const OptionSpec* option : sck::optionTable()) {
    EXPECT_NE(bash.find(std::string(option->name)), std::string::npos) << option->name;
    EXPECT_NE(zsh.find("'" + std::string(option->name)), std::string::npos) << option->name;
  }
  EXPECT_NE(bash.find("complete -F _orvex_sck_mjpeg orvex-sck-mjpeg\n"), std::string::npos);
  EXPECT_EQ(zsh.rfind("#compdef orvex-sck-mjpeg\n", 0), 0u);
}

}  // namespace
}  // namespace orvex
