#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvex {

// The one JSON form both programs write: compact; every solidus as "\/";
// quotation mark, reverse solidus and control characters escaped; all other
// characters (non-ASCII included) as they are; integers plain; reals in the
// shortest round-trip form without a zero fraction (512, not 512.0).
class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
using JsonObject = std::vector<JsonMember>;  // members in insertion order

class JsonValue {
 public:
  using Storage = std::variant<bool, int64_t, uint64_t, double, std::string, JsonArray, JsonObject>;

  JsonValue(bool b) : v_(b) {}
  JsonValue(int v) : v_(int64_t{v}) {}
  JsonValue(long v) : v_(int64_t{v}) {}
  JsonValue(long long v) : v_(int64_t{v}) {}
  JsonValue(unsigned v) : v_(uint64_t{v}) {}
  JsonValue(unsigned long v) : v_(uint64_t{v}) {}
  JsonValue(unsigned long long v) : v_(uint64_t{v}) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(JsonArray a) : v_(std::move(a)) {}
  JsonValue(JsonObject o) : v_(std::move(o)) {}

  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

// Thrown when a value cannot be encoded (an infinite or not-a-number real).
class JsonEncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JsonOptions {
  bool sortKeys = false;  // by UTF-8 byte order, nested objects included
};

// Encodes one document; throws JsonEncodingError.
std::string toJson(const JsonValue& value, JsonOptions options = {});

// Shortest decimal text that reads back to the same double, without a zero
// fraction ("512", "0.1", "-720.5", "1e+300"). The value must be finite.
std::string shortestReal(double value);

// Like shortestReal, but a whole value keeps one fractional digit ("330.0").
std::string realWithFraction(double value);

}  // namespace orvex
