#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace orvex {
namespace {

struct Case {
  const char* name;
  JsonValue value;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class JsonWriterCase : public ::testing::TestWithParam<Case> {};

TEST_P(JsonWriterCase, WritesExactText) {
  EXPECT_EQ(toJson(GetParam().value), GetParam().expected);
}

const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Values, JsonWriterCase,
    ::testing::Values(
        // Text: escapes, the solidus, everything else as is.
        Case{"solidus", "\\/tmp/a.mp4", R"("\\\/tmp\/a.mp4")"},
        Case{"quote", "say \"hi\"", R"("say \"hi\"")"},
        Case{"short_escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
        Case{"other_controls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        Case{"delete_as_is", "\x7f", "\"\x7f\""},
        Case{"non_ascii_as_is", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80",
             "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
        Case{"line_separator_as_is", "\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
        Case{"ill_formed_repaired",
             "a\xFF"
             "b",
             "\"a\xEF\xBF\xBD"
             "b\""},
        // Integers.
        Case{"zero", 0, "0"}, Case{"negative", -721, "-721"},
        Case{"int64_min", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        Case{"uint64_max", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
        Case{"uint32_id", 4294967295u, "4294967295"},
        // Reals: shortest round trip, no zero fraction.
        Case{"integral_real", 512.0, "512"}, Case{"scale_two", 2.0, "2"},
        Case{"real_zero", 0.0, "0"}, Case{"negative_zero", -0.0, "-0"},
        Case{"half", -720.5, "-720.5"}, Case{"tenth", 0.1, "0.1"},
        Case{"sum_needs_17_digits", 0.1 + 0.2, "0.30000000000000004"},
        Case{"large_integral_plain", 100000.0, "100000"}, Case{"small_plain", 0.0001, "0.0001"},
        Case{"tiny_exponent", 1e-8, "1e-08"}, Case{"huge_exponent", 1e300, "1e+300"},
        Case{"limit_exponent", 1e21, "1e+21"},
        Case{"below_limit_plain", 1.2345678901234568e20, "123456789012345680000"},
        Case{"fraction_inside", 1234.5678, "1234.5678"},
        Case{"smallest_plain", -1.5e-7, "-0.00000015"}, Case{"denormal", 5e-324, "5e-324"},
        // Structure.
        Case{"booleans", JsonArray{true, false}, "[true,false]"},
        Case{"empty_array", JsonArray{}, "[]"}, Case{"empty_object", JsonObject{}, "{}"},
        Case{"insertion_order_kept", JsonObject{{"b", 1}, {"a", JsonArray{2.5, "x"}}},
             R"({"b":1,"a":[2.5,"x"]})"},
        Case{"key_escaped", JsonObject{{"a/b", 1}}, R"({"a\/b":1})"}),
    [](const ::testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

TEST(JsonWriter, NonFiniteRealsFailWherever) {
  const std::vector<JsonValue> bad = {kInf, -kInf, std::numeric_limits<double>::quiet_NaN(),
                                      JsonArray{1, JsonObject{{"x", std::nan("")}}}};
  for (const JsonValue& value : bad) {
    EXPECT_THROW(toJson(value), JsonEncodingError);
  }
  EXPECT_THROW(shortestReal(kInf), JsonEncodingError);
  EXPECT_THROW(realWithFraction(std::nan("")), JsonEncodingError);
}

TEST(JsonWriter, SortsKeysByBytesInEveryObject) {
  const JsonValue value = JsonObject{
      {"width", 1},
      {"\xC3\xA9t\xC3\xA9", 2},  // é: above every ASCII byte
      {"Zed", 3},
      {"event", "started"},
      {"rect", JsonObject{{"y", 1}, {"x", 2}, {"w", 3}, {"h", 4}}},
      {"windows", JsonArray{JsonObject{{"title", "t"}, {"id", 1}}}},
  };
  EXPECT_EQ(toJson(value, {.sortKeys = true}),
            R"({"Zed":3,"event":"started","rect":{"h":4,"w":3,"x":2,"y":1},"width":1,)"
            R"("windows":[{"id":1,"title":"t"}],)"
            "\"\xC3\xA9t\xC3\xA9\":2}");
}

TEST(JsonWriter, DocumentReadsBackUnchanged) {
  const std::string awkward = std::string("a\"b\\c/d\n\x01\x1f", 10) + "\xF0\x9F\x98\x80";
  const JsonValue value = JsonObject{{"text", awkward}, {"real", 1e-300}, {"list", JsonArray{}}};
  const auto parsed = nlohmann::json::parse(toJson(value));
  EXPECT_EQ(parsed["text"].get<std::string>(), awkward);
  EXPECT_EQ(parsed["real"].get<double>(), 1e-300);
  EXPECT_TRUE(parsed["list"].is_array());
}

TEST(JsonWriter, RealsRoundTripAndStayJson) {
  // Half arbitrary bit patterns, half values around the plain range where
  // the digits are laid out without an exponent.
  std::mt19937_64 bits(20240611);
  std::uniform_real_distribution<double> mantissa(-2, 2);
  std::uniform_int_distribution<int> exponent(-30, 75);
  for (int i = 0; i < 40000; ++i) {
    double value = 0;
    if (i % 2 == 0) {
      do {
        const uint64_t raw = bits();
        std::memcpy(&value, &raw, sizeof value);
      } while (!std::isfinite(value));
    } else {
      value = std::ldexp(mantissa(bits), exponent(bits));
    }
    const std::string text = shortestReal(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    EXPECT_EQ(text.find(".0e"), std::string::npos) << text;
    EXPECT_FALSE(text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) << text;
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
  }
}

TEST(JsonWriter, RealWithFractionKeepsOneDigit) {
  const std::vector<std::pair<double, std::string>> cases = {
      {330, "330.0"}, {25.5, "25.5"}, {-720, "-720.0"}, {0, "0.0"},
      {2, "2.0"},     {0.1, "0.1"},   {1e300, "1e+300"}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(realWithFraction(value), expected);
    EXPECT_TRUE(nlohmann::json::accept(realWithFraction(value)));
  }
}

}  // namespace
}  // namespace orvex
