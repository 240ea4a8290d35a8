#include "sck-mjpeg/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sck-mjpeg/option_table.h"
#include "sck-mjpeg/tool_error.h"
#include "tests/unit/captured_output.h"

namespace orvex::sck {
namespace {

// The program's own entry for a name the table has.
const OptionSpec& option(std::string_view name) {
  const OptionSpec* found = findOption(optionTable(), name);
  if (found == nullptr) throw std::invalid_argument("no option " + std::string(name));
  return *found;
}

CommandLine commandLine(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/orvex-sck-mjpeg");
  return CommandLine{std::move(args)};
}

TEST(Options, ArgValue) {
  struct Case {
    std::vector<std::string> args;
    const char* name;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"--fps", "30"}, "--fps", "30"},
      {{"--fps=30"}, "--fps", "30"},
      {{"--fps=10", "--fps", "30"}, "--fps", "10"},  // the first occurrence wins
      {{"--fps", "30", "--fps=10"}, "--fps", "30"},
      {{"--match"}, "--match", std::nullopt},  // last, nothing after it
      {{"--match="}, "--match", ""},           // present and empty
      {{"--match", ""}, "--match", ""},
      {{"--match", "--list"}, "--match", "--list"},  // the value may look like an option
      {{"--match", "a=b"}, "--match", "a=b"},
      {{"--match=x=y"}, "--match", "x=y"},
      {{"--fps-max=3"}, "--fps", std::nullopt},  // another option's prefix
      {{"--FPS", "3"}, "--fps", std::nullopt},
      {{"fps", "3"}, "--fps", std::nullopt},
      {{}, "--fps", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(argValue(commandLine(c.args), option(c.name)), c.expected)
        << c.name << " in " << ::testing::PrintToString(c.args);
  }
  // The program path is element 0 and is scanned like the rest.
  EXPECT_EQ(argValue(CommandLine{{"--match=me"}}, opt::match), "me");
}

TEST(Options, HasArg) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{"--list"}, true},    {{"--match", "--list"}, true},  // found anywhere, also as a value
      {{"--list=1"}, false}, {{"--LIST"}, false},
      {{"--lis"}, false},    {{"--verbose"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasArg(commandLine(c.args), opt::list), c.expected)
        << ::testing::PrintToString(c.args);
  }
}

TEST(Options, NumericAndUnitArgs) {
  using Outcome = std::variant<double, std::string>;  // the value, or the error message
  struct Case {
    std::vector<std::string> args;
    bool unit;  // unitArg rather than numericArg
    double defaultValue;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {{}, true, 0.5, 0.5},
      {{}, false, 560, 560.0},
      {{}, true, 2, 1.0},  // the default is clamped too
      {{"--x", "0.25"}, true, 0.5, 0.25},
      {{"--x=0.75"}, true, 0.5, 0.75},
      {{"--x", "2"}, true, 0.5, 1.0},
      {{"--x", "-0.5"}, true, 0.5, 0.0},
      {{"--x", "-3000"}, false, 0, -3000.0},
      {{"--x", "0x1p-1"}, true, 0, 0.5},
      {{"--x", "1e-3"}, false, 0, 0.001},
      {{"--x", "+.5"}, false, 0, 0.5},
      {{"--x", "abc"}, true, 0.5, "Invalid numeric value for --x: abc"},
      {{"--x="}, true, 0.5, "Invalid numeric value for --x: "},
      {{"--x", "nan"}, true, 0.5, "Invalid numeric value for --x: nan"},
      {{"--x", "-inf"}, false, 0, "Invalid numeric value for --x: -inf"},
      {{"--x", "1e400"}, false, 0, "Invalid numeric value for --x: 1e400"},
      {{"--x", " 0.5"}, true, 0.5, "Invalid numeric value for --x:  0.5"},
      {{"--x", "0.5 "}, true, 0.5, "Invalid numeric value for --x: 0.5 "},
      {{"--x", "0,5"}, true, 0.5, "Invalid numeric value for --x: 0,5"},
  };
  for (const Case& c : cases) {
    const CommandLine line = commandLine(c.args);
    const auto read = [&] {
      return c.unit ? unitArg(line, opt::x, c.defaultValue)
                    : numericArg(line, opt::x, c.defaultValue);
    };
    const std::string label = ::testing::PrintToString(c.args);
    if (const double* value = std::get_if<double>(&c.expected)) {
      EXPECT_EQ(read(), *value) << label;
      continue;
    }
    try {
      read();
      ADD_FAILURE() << label << " converted";
    } catch (const ToolError& error) {
      EXPECT_EQ(error.code(), 4) << label;
      EXPECT_EQ(std::string(error.what()), std::get<std::string>(c.expected));
    }
  }
}

TEST(Options, WriteStderrAddsOneLineFeed) {
  const auto run = orvex::testing::captureOutput([] {
    writeStderr("No matching window for query: iPhone");
    writeStderr("");
    return 0;
  });
  EXPECT_EQ(run.err, "No matching window for query: iPhone\n\n");
  EXPECT_EQ(run.out, "");
}

TEST(Options, JsonPrintWritesDocumentAndLineFeed) {
  const auto run = orvex::testing::captureOutput([] {
    jsonPrint(JsonArray{});
    jsonPrint(JsonObject{{"path", "/tmp/a"}, {"x", 512.0}});
    return 0;
  });
  EXPECT_EQ(run.out, "[]\n{\"path\":\"\\/tmp\\/a\",\"x\":512}\n");
  EXPECT_EQ(run.err, "");
}

TEST(Options, JsonPrintWritesNothingWhenEncodingFails) {
  bool threw = false;
  const auto run = orvex::testing::captureOutput([&] {
    try {
      jsonPrint(JsonArray{1, std::nan("")});
    } catch (const JsonEncodingError&) {
      threw = true;
    }
    return 0;
  });
  EXPECT_TRUE(threw);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace orvex::sck
