#include "common/option_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvex-capture/capture_option_table.h"
#include "sck-mjpeg/option_table.h"

namespace orvex {
namespace {

// The option rows ("| `--…") of the README section whose heading is given.
std::vector<std::string> readmeRows(const std::string& heading) {
  std::ifstream readme(std::string(ORVEX_SOURCE_DIR) + "/README.md");
  EXPECT_TRUE(readme.good()) << "README.md not found";
  std::vector<std::string> rows;
  bool inSection = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == heading;
    if (inSection && line.rfind("| `-", 0) == 0) rows.push_back(line);
  }
  return rows;
}

std::vector<std::string> tableRows(OptionTable table) {
  std::vector<std::string> rows;
  for (const OptionSpec* option : table) rows.push_back(markdownRow(*option));
  return rows;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

TEST(OptionTable, TheReadmeShowsEachProgramsOwnTable) {
  struct Case {
    std::string heading;
    OptionTable table;
  };
  const std::vector<Case> cases = {{"## `orvex-sck-mjpeg`", sck::optionTable()},
                                   {"## `orvex-capture`", capture::optionTable()}};
  for (const Case& c : cases) {
    // On a mismatch the message is the table the README should show.
    EXPECT_EQ(joined(readmeRows(c.heading)), joined(tableRows(c.table))) << c.heading;
  }
}

TEST(OptionTable, HelpListsEveryOptionWithItsDefaultWithinEightyColumns) {
  for (const auto& [help, table] : {std::pair{sck::helpText(), sck::optionTable()},
                                    std::pair{capture::helpText(), capture::optionTable()}}) {
    for (const OptionSpec* option : table) {
      EXPECT_NE(help.find("\n  " + optionUsage(*option)), std::string::npos) << option->name;
    }
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      size_t columns = 0;
      for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(columns, 79u) << line;
      EXPECT_EQ(line.find('`'), std::string::npos) << line;
    }
  }
  EXPECT_NE(sck::helpText().find("(default: iPhone)"), std::string::npos);
  EXPECT_NE(capture::helpText().find("(default: 60)"), std::string::npos);
}

TEST(OptionTable, NamesAreUniqueAndFound) {
  for (OptionTable table : {sck::optionTable(), capture::optionTable()}) {
    for (const OptionSpec* option : table) {
      EXPECT_EQ(findOption(table, option->name), option) << option->name;
    }
    EXPECT_EQ(findOption(table, "--no-such-option"), nullptr);
  }
}

TEST(OptionTable, HelpLinesWrapLongMeaningsUnderTheirColumn) {
  const OptionSpec longUsage{"--a-rather-long-option-name", "VALUE", "`x`",
                             "first second third fourth fifth sixth seventh"};
  const OptionSpec* table[] = {&longUsage};
  EXPECT_EQ(helpOptionLines(table, 50),
            "  --a-rather-long-option-name VALUE\n"
            "                        first second third fourth\n"
            "                        fifth sixth seventh\n"
            "                        (default: x)\n");
}

TEST(OptionTable, SoleArgument) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{"prog", "--help"}, true},
      {{"prog", "-h"}, true},
      {{"prog"}, false},
      {{"prog", "--help", "--list"}, false},
      {{"prog", "--match", "--help"}, false},
      {{"prog", "--help=1"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSoleArgument(c.args, {"--help", "-h"}), c.expected)
        << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace orvex
