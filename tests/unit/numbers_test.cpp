#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace orvex {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Numbers, DecimalInteger) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"30", 30},
      {"+30", 30},
      {"-5", -5},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", kInt64Max},
      {"-9223372036854775808", kInt64Min},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"12.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++3", std::nullopt},
      {"+-3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3a", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE: ASCII digits only
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseDecimalInteger(text), expected) << '"' << text << '"';
  }
}

TEST(Numbers, UnsignedThirtyTwoBit) {
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
      {"0", 0u},
      {"+7", 7u},
      {"-0", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"12 ", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseUInt32(text), expected) << '"' << text << '"';
  }
}

struct RealCase {
  std::string text;
  std::optional<double> expected;  // NaN stands for "converts to not-a-number"
};

TEST(Numbers, RealGrammar) {
  const double nan = std::nan("");
  const std::vector<RealCase> cases = {
      {"0.72", 0.72},
      {"2", 2},
      {"+30", 30},
      {"-0.5", -0.5},
      {"1.", 1},
      {".5", 0.5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-1", 0.25},
      {"0x1p-1", 0.5},
      {"0X1P-1", 0.5},
      {"-0x1.8p1", -3},
      {"0x.8", 0.5},
      {"0x10", 16},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"INF", kInf},
      {"nan", nan},
      {"NaN", nan},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0},
      {"1e-310", 1e-310},  // subnormal, still a number
      {"0x1p99999", kInf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"+.", std::nullopt},
      {" 1", std::nullopt},
      {"\t1", std::nullopt},
      {"1 ", std::nullopt},
      {"1\n", std::nullopt},
      {"abc", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1,5", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"0x", std::nullopt},
      {"0xp1", std::nullopt},
      {"0xinf", std::nullopt},
      {"0x1p", std::nullopt},
      {"infinit", std::nullopt},
      {"nan(1)", std::nullopt},
      {"in", std::nullopt},
      {"1.5.2", std::nullopt},
  };
  for (const RealCase& c : cases) {
    const std::optional<double> got = parseReal(c.text);
    if (!c.expected) {
      EXPECT_FALSE(got) << '"' << c.text << "\" gave " << got.value_or(0);
    } else if (std::isnan(*c.expected)) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_TRUE(std::isnan(*got)) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.expected) << c.text;
    }
  }
}

TEST(Numbers, RoundHalfAwayFromZero) {
  const std::vector<std::pair<double, int64_t>> cases = {
      {10.5, 11},
      {-10.5, -11},
      {-720.5, -721},
      {59.6, 60},
      {59.4, 59},
      {0.49999999999999994, 0},
      {-0.4, 0},
      {2.5, 3},
      {1e300, kInt64Max},
      {-1e300, kInt64Min},
      {kInf, kInt64Max},
      {-kInf, kInt64Min},
      {9223372036854775808.0, kInt64Max},
      {-9223372036854775808.0, kInt64Min},
      {std::nan(""), 0},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(roundHalfAway(value), expected) << value;
  }
}

}  // namespace
}  // namespace orvex
