#include "orvex-capture/capture_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "orvex-capture/capture_option_table.h"
#include "orvex-capture/status_lines.h"
#include "tests/fakes/fake_window_sources.h"

namespace orvex::capture {
namespace {

CommandLine cmd(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "orvex-capture");
  return CommandLine{std::move(rest)};
}

TEST(ArgValue, LooksUpTheFirstOccurrenceWithoutTheJoinedForm) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"--out", "a.mp4"}, "--out", "a.mp4"},
      {{"--out"}, "--out", std::nullopt},  // last argument: absent
      {{"--out=a.mp4"}, "--out", std::nullopt},
      {{"--out", "--mic"}, "--out", "--mic"},  // taken verbatim
      {{"--fps", "30", "--fps", "10"}, "--fps", "30"},
      {{"x", "--FPS", "30"}, "--fps", std::nullopt},  // case-sensitive
      {{}, "--out", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(argValue(cmd(c.args), *findOption(optionTable(), c.name)), c.expected)
        << c.name << " in case " << c.args.size();
  }
}

TEST(HasArg, FindsAFlagAnywhereAlsoAsAnotherOptionsValue) {
  CommandLine line = cmd({"--out", "--mic", "--keys"});
  EXPECT_TRUE(hasArg(line, opt::mic));
  EXPECT_TRUE(hasArg(line, opt::keys));
  EXPECT_FALSE(hasArg(line, opt::systemAudio));
  EXPECT_FALSE(hasArg(cmd({"--mic=1"}), opt::mic));
}

TEST(FpsOption, ParsesByTheIntegerRuleAndClamps) {
  struct Case {
    std::optional<std::string> value;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 60},
      {"30", 30},
      {"0", 1},
      {"-5", 1},
      {"1", 1},
      {"500", 120},
      {"abc", 60},
      {" 30", 60},
      {"30 ", 60},
      {"+24", 24},
      {"3.5", 60},
      {"", 60},
      {"99999999999999999999", 60},
      {"120", 120},
  };
  for (const Case& c : cases) {
    CommandLine line = c.value ? cmd({"--fps", *c.value}) : cmd({});
    EXPECT_EQ(fpsOption(line), c.expected) << c.value.value_or("(absent)");
  }
}

TEST(CodecOption, OnlyHevcInAnyCaseSelectsHevc) {
  EXPECT_EQ(codecOption(cmd({})), VideoCodec::h264);
  EXPECT_EQ(codecOption(cmd({"--codec", "HEVC"})), VideoCodec::hevc);
  EXPECT_EQ(codecOption(cmd({"--codec", "hevc"})), VideoCodec::hevc);
  EXPECT_EQ(codecOption(cmd({"--codec", "h265"})), VideoCodec::h264);
  EXPECT_EQ(codecOption(cmd({"--codec", " hevc"})), VideoCodec::h264);
  EXPECT_STREQ(codecName(VideoCodec::hevc), "hevc");
  EXPECT_STREQ(codecName(VideoCodec::h264), "h264");
}

TEST(ListRules, DropEmptyAndFailingPiecesBeforeCounting) {
  EXPECT_EQ(parseInt32List("12, 34"), (std::vector<int32_t>{12}));  // pieces are not trimmed
  EXPECT_EQ(parseInt32List("12,,34"), (std::vector<int32_t>{12, 34}));
  EXPECT_EQ(parseInt32List("-5,2147483648,2147483647"), (std::vector<int32_t>{-5, 2147483647}));
  EXPECT_EQ(excludedProcessIDsOption(cmd({"--exclude-pid", ",7,"})), (std::vector<int32_t>{7}));
  EXPECT_TRUE(excludedProcessIDsOption(cmd({})).empty());

  EXPECT_EQ(parseDecimalList("a,0,0,800,600"), (std::vector<double>{0, 0, 800, 600}));
  EXPECT_EQ(parseDecimalList(" 1 ,\t2\t, \xC2\xA0"
                             "3\xE3\x80\x80,4"),
            (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(parseDecimalList("1e2,0x10,-0.5"), (std::vector<double>{100, 16, -0.5}));
  EXPECT_EQ(parseDecimalList("1\n,2"), (std::vector<double>{2}));  // a line feed is not trimmed
  EXPECT_TRUE(parseDecimalList(",,,").empty());
}

TEST(DecimalRule, IsStrtodOverTheWholeTextWithoutLeadingSpace) {
  EXPECT_EQ(parseDecimal("2.5"), 2.5);
  EXPECT_EQ(parseDecimal("0x1p3"), 8.0);
  EXPECT_TRUE(std::isinf(*parseDecimal("inf")));
  EXPECT_TRUE(std::isnan(*parseDecimal("nan")));
  EXPECT_EQ(parseDecimal(" 1"), std::nullopt);
  EXPECT_EQ(parseDecimal("\t1"), std::nullopt);
  EXPECT_EQ(parseDecimal("1x"), std::nullopt);
  EXPECT_EQ(parseDecimal(""), std::nullopt);
}

TEST(IdentifierOptions, FailingValuesCountAsAbsent) {
  EXPECT_EQ(windowIDOption(cmd({"--window-id", "4294967295"})), 4294967295u);
  EXPECT_EQ(windowIDOption(cmd({"--window-id", "4294967296"})), std::nullopt);
  EXPECT_EQ(windowIDOption(cmd({"--window-id", "-1"})), std::nullopt);
  EXPECT_EQ(displayOption(cmd({"--display", "abc"})), std::nullopt);
  EXPECT_EQ(pidOption(cmd({"--pid", "-12"})), -12);
  EXPECT_EQ(pidOption(cmd({"--pid", "2147483648"})), std::nullopt);
  EXPECT_EQ(matchQueryOption(cmd({"--match", "Ünïcode TITLE"})), "ünïcode title");
  EXPECT_EQ(matchQueryOption(cmd({})), "");
}

TEST(ScaleOption, FallsBackToThePixelScaleAndClamps) {
  struct Case {
    std::optional<std::string> value;
    double pixelScale;
    double expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 2, 2}, {"0", 2, 0.25}, {"nan", 2, 0.25},  {"inf", 2, 2},    {"10", 2, 2},
      {"1.5", 2, 1.5},      {" 1", 2, 2},   {"-inf", 1, 0.25}, {"0.1", 1, 0.25}, {"1", 1, 1},
  };
  for (const Case& c : cases) {
    CommandLine line = c.value ? cmd({"--scale", *c.value}) : cmd({});
    EXPECT_EQ(scaleOption(line, c.pixelScale), c.expected) << c.value.value_or("(absent)");
  }
}

TEST(CropOption, NeedsFourValuesOfAtLeastZero) {
  struct Case {
    std::string value;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"1,2,3,4", true},   {"0,0,0,0", true},    {" 1 , 2 ,3,4", true}, {"1,2,3", false},
      {"1,-2,3,4", false}, {"1,2,3,4,5", false}, {"1,2,x,3,4", true},   {"nan,0,0,0", false},
  };
  for (const Case& c : cases) {
    CommandLine line = cmd({"--crop", c.value});
    if (c.valid) {
      EXPECT_NO_THROW(cropOption(line)) << c.value;
    } else {
      try {
        cropOption(line);
        ADD_FAILURE() << "accepted " << c.value;
      } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "--crop top,right,bottom,left in points");
      }
    }
  }
  EXPECT_EQ(cropOption(cmd({})), std::nullopt);
  std::optional<CropInsets> c = cropOption(cmd({"--crop", "1,2,3,4"}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->top, 1);
  EXPECT_EQ(c->right, 2);
  EXPECT_EQ(c->bottom, 3);
  EXPECT_EQ(c->left, 4);
}

TEST(CropInsets, CutsEachEdgeAndNeverGoesBelowZero) {
  Rect window{100, 50, 800, 600};
  EXPECT_EQ(cropInsets(window, std::nullopt), window);
  EXPECT_EQ(cropInsets(window, CropInsets{10, 20, 30, 40}), (Rect{140, 60, 740, 560}));
  EXPECT_EQ(cropInsets(window, CropInsets{400, 500, 400, 500}), (Rect{600, 450, 0, 0}));
}

TEST(Even, RoundsHalfAwayThenClearsTheLowBit) {
  struct Case {
    double value;
    int64_t expected;
  };
  const std::vector<Case> cases = {{639.5, 640}, {641, 640},     {3, 2},           {0.4, 2},
                                   {-7, 2},      {1, 2},         {2.5, 2},         {719.6, 720},
                                   {1080, 1080}, {1919.5, 1920}, {std::nan(""), 2}};
  for (const Case& c : cases) EXPECT_EQ(even(c.value), c.expected) << c.value;
}

TEST(RectDict, HoldsOriginAndSize) {
  EXPECT_EQ(toJson(JsonValue(rectDict(Rect{1.5, -2, 800, 600})), JsonOptions{.sortKeys = true}),
            R"({"h":600,"w":800,"x":1.5,"y":-2})");
}

TEST(PixelScale, IsOneWithoutAModeAndTheRatioOtherwise) {
  fakes::FakeDisplays displays;
  EXPECT_EQ(pixelScale(displays, 1), 1);
  displays.modes[1] = DisplayMode{1440, 2880};
  EXPECT_EQ(pixelScale(displays, 1), 2);
  displays.modes[2] = DisplayMode{0, 2880};
  EXPECT_EQ(pixelScale(displays, 2), 1);
  displays.modes[3] = DisplayMode{1920, 960};
  EXPECT_EQ(pixelScale(displays, 3), 1);
}

TEST(WindowBounds, ReadsTheWindowsFrameOrIsAbsent) {
  fakes::FakeWindowServer server;
  WindowServerEntry entry;
  entry.number = 42;
  entry.bounds = WindowServerBounds{10, 20, 300, 200};
  WindowServerEntry noBounds;
  noBounds.number = 43;
  server.list = std::vector<WindowServerEntry>{noBounds, entry};
  EXPECT_EQ(windowBounds(server, 42), (Rect{10, 20, 300, 200}));
  EXPECT_EQ(windowBounds(server, 43), std::nullopt);
  EXPECT_EQ(windowBounds(server, 44), std::nullopt);  // closed
  server.list = std::nullopt;
  EXPECT_EQ(windowBounds(server, 42), std::nullopt);
}

TEST(TrimSpacesAndTabs, TrimsUnicodeSpaceSeparatorsButNotLineBreaks) {
  EXPECT_EQ(trimSpacesAndTabs(" \t\xE2\x80\x83stop\xC2\xA0 "), "stop");
  EXPECT_EQ(trimSpacesAndTabs("\nstop\n"), "\nstop\n");
  EXPECT_EQ(trimSpacesAndTabs("   "), "");
}

}  // namespace
}  // namespace orvex::capture
