#pragma once

#include <cstdint>

namespace orvex {

// A rational time: value / timescale seconds. Capture timestamps use the host
// clock in nanoseconds (timescale 1 000 000 000).
struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;  // 0 marks an invalid time

  static constexpr int32_t kNanos = 1'000'000'000;
  static MediaTime zero() { return {0, 1}; }
  static MediaTime invalid() { return {0, 0}; }
  static MediaTime fromNanos(int64_t ns) { return {ns, kNanos}; }
  static MediaTime fromSeconds(double seconds, int32_t timescale = kNanos);

  bool isValid() const { return timescale > 0; }
  double seconds() const;
};

// Arithmetic converts to the larger timescale; an invalid operand gives an
// invalid result. Comparisons of invalid times are false.
MediaTime operator+(MediaTime a, MediaTime b);
MediaTime operator-(MediaTime a, MediaTime b);
bool operator==(MediaTime a, MediaTime b);
bool operator<(MediaTime a, MediaTime b);
bool operator>(MediaTime a, MediaTime b);
bool operator>=(MediaTime a, MediaTime b);
bool operator<=(MediaTime a, MediaTime b);

}  // namespace orvex
