#pragma once

#include <cstdint>
#include <optional>

namespace orvex::capture {

// How far two free-running clocks may part, in seconds per second: 500 ppm
// covers ordinary crystals and a clock being slewed by time sync.
inline constexpr double kClockDriftBound = 500e-6;

// Maps the display server's event clock (milliseconds, 32 bits, wrapping
// about every 49.7 days) to the host clock, from exchanges: the host clock
// read just before a request, the server's time in its reply, and the host
// clock read just after. The server read its clock somewhere in between, so
// an exchange fixes the offset to within half its round trip (plus half a
// millisecond of the server's rounding down).
//
// The mapping keeps the exchange with the smallest uncertainty, where an
// exchange's uncertainty grows with its age by the drift bound: a fresh
// exchange over a quick round trip replaces the old one, while one delayed
// by a busy server is taken only once the kept one has aged past it. Server
// times are read relative to the kept exchange, as the signed 32-bit
// difference, so the wrap falls out of the arithmetic for any time within
// 24 days of it.
class ServerClockMapping {
 public:
  // One exchange; hostBefore ≤ hostAfter, host seconds. False when it was
  // not taken (a better one is kept).
  bool addExchange(double hostBefore, double hostAfter, uint32_t serverMillis);

  // Host seconds at which the server's clock read serverMillis; absent
  // before the first exchange.
  std::optional<double> hostSeconds(uint32_t serverMillis) const;

  // Host seconds of the kept exchange; absent before the first.
  std::optional<double> exchangedAt() const;

  // The kept exchange's uncertainty at host time now, in seconds.
  std::optional<double> uncertainty(double now) const;

 private:
  struct Exchange {
    double host;      // the moment the server read its clock, best guess
    double error;     // half the round trip plus the server's rounding
    uint32_t server;  // what it read
  };
  std::optional<Exchange> kept_;
};

}  // namespace orvex::capture
