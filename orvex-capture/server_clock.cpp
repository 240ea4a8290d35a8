#include "orvex-capture/server_clock.h"

#include <cstdint>

namespace orvex::capture {

namespace {

// The server's clock counts whole milliseconds, rounding down: a reading of
// s stands for somewhere in [s, s + 1) ms.
constexpr double kServerRounding = 0.0005;

}  // namespace

bool ServerClockMapping::addExchange(double hostBefore, double hostAfter, uint32_t serverMillis) {
  if (hostAfter < hostBefore) return false;
  // The middle of the round trip stands for the middle of the server's
  // millisecond; every event time is read the same way, so the half
  // millisecond cancels out.
  const Exchange candidate{(hostBefore + hostAfter) / 2,
                           (hostAfter - hostBefore) / 2 + kServerRounding, serverMillis};
  if (kept_ && candidate.error > *uncertainty(hostAfter)) return false;
  kept_ = candidate;
  return true;
}

std::optional<double> ServerClockMapping::hostSeconds(uint32_t serverMillis) const {
  if (!kept_) return std::nullopt;
  // Unsigned subtraction wraps; read as signed it is the short way round.
  const auto millis = static_cast<int32_t>(serverMillis - kept_->server);
  return kept_->host + static_cast<double>(millis) / 1000.0;
}

std::optional<double> ServerClockMapping::exchangedAt() const {
  if (!kept_) return std::nullopt;
  return kept_->host;
}

std::optional<double> ServerClockMapping::uncertainty(double now) const {
  if (!kept_) return std::nullopt;
  const double age = now > kept_->host ? now - kept_->host : 0;
  return kept_->error + age * kClockDriftBound;
}

}  // namespace orvex::capture
