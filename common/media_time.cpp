#include "common/media_time.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/numbers.h"

namespace orvex {

namespace {

// 128-bit intermediates keep value × timescale products exact.
__extension__ typedef __int128 Wide;

constexpr Wide kInt64Min = std::numeric_limits<int64_t>::min();
constexpr Wide kInt64Max = std::numeric_limits<int64_t>::max();

// value / from expressed in units of 1 / to, rounded halves away from zero.
// Absent when the result does not fit 64 bits.
bool rescale(int64_t value, int32_t from, int32_t to, int64_t& out) {
  if (from == to) {
    out = value;
    return true;
  }
  const Wide numerator = static_cast<Wide>(value) * to;
  Wide quotient = numerator / from;
  const Wide remainder = numerator % from;
  const Wide twice = (remainder < 0 ? -remainder : remainder) * 2;
  if (twice >= from) quotient += numerator < 0 ? -1 : 1;
  if (quotient < kInt64Min || quotient > kInt64Max) return false;
  out = static_cast<int64_t>(quotient);
  return true;
}

// Both operands on the larger of their timescales, or false when either is
// invalid or a value leaves the 64-bit range.
bool common(MediaTime a, MediaTime b, int64_t& va, int64_t& vb, int32_t& scale) {
  if (!a.isValid() || !b.isValid()) return false;
  scale = a.timescale > b.timescale ? a.timescale : b.timescale;
  return rescale(a.value, a.timescale, scale, va) && rescale(b.value, b.timescale, scale, vb);
}

MediaTime fromWide(Wide value, int32_t scale) {
  if (value < kInt64Min || value > kInt64Max) return MediaTime::invalid();
  return {static_cast<int64_t>(value), scale};
}

// Exact ordering by cross-multiplication; both must be valid.
int compare(MediaTime a, MediaTime b) {
  const Wide left = static_cast<Wide>(a.value) * b.timescale;
  const Wide right = static_cast<Wide>(b.value) * a.timescale;
  return left < right ? -1 : (left > right ? 1 : 0);
}

bool bothValid(MediaTime a, MediaTime b) { return a.isValid() && b.isValid(); }

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
  if (timescale <= 0 || !std::isfinite(seconds)) return invalid();
  const double scaled = seconds * timescale;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (scaled >= kLimit || scaled < -kLimit) return invalid();
  return {roundHalfAway(scaled), timescale};
}

double MediaTime::seconds() const {
  if (!isValid()) return std::numeric_limits<double>::quiet_NaN();
  // Whole seconds and the rest apart, so large nanosecond counts keep
  // their fraction.
  const int64_t whole = value / timescale;
  const int64_t rest = value % timescale;
  return static_cast<double>(whole) + static_cast<double>(rest) / timescale;
}

MediaTime operator+(MediaTime a, MediaTime b) {
  int64_t va = 0, vb = 0;
  int32_t scale = 0;
  if (!common(a, b, va, vb, scale)) return MediaTime::invalid();
  return fromWide(static_cast<Wide>(va) + vb, scale);
}

MediaTime operator-(MediaTime a, MediaTime b) {
  int64_t va = 0, vb = 0;
  int32_t scale = 0;
  if (!common(a, b, va, vb, scale)) return MediaTime::invalid();
  return fromWide(static_cast<Wide>(va) - vb, scale);
}

bool operator==(MediaTime a, MediaTime b) { return bothValid(a, b) && compare(a, b) == 0; }
bool operator<(MediaTime a, MediaTime b) { return bothValid(a, b) && compare(a, b) < 0; }
bool operator>(MediaTime a, MediaTime b) { return bothValid(a, b) && compare(a, b) > 0; }
bool operator>=(MediaTime a, MediaTime b) { return bothValid(a, b) && compare(a, b) >= 0; }
bool operator<=(MediaTime a, MediaTime b) { return bothValid(a, b) && compare(a, b) <= 0; }

}  // namespace orvex
