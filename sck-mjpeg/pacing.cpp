#include "sck-mjpeg/pacing.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>

namespace orvex::sck {

void SystemPacing::sleepMicros(uint32_t micros) {
  // A pause is at least as long as asked; the kernel's default slack of
  // 50 us would add to every one of them.
  thread_local const bool tight = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)tight;
  timespec remaining{static_cast<time_t>(micros / 1'000'000),
                     static_cast<long>(micros % 1'000'000) * 1000};
  // A signal handled elsewhere must not cut a pause short.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

double SystemPacing::uniform(double lo, double hi) {
  std::random_device device;
  // uniform_real_distribution leaves out its upper bound; the next real
  // above hi puts hi itself back in.
  std::uniform_real_distribution<double> distribution(
      lo, std::nextafter(hi, std::numeric_limits<double>::infinity()));
  const double value = distribution(device);
  return value > hi ? hi : value;
}

uint32_t SystemPacing::uniformMicros(uint32_t lo, uint32_t hi) {
  std::random_device device;
  return std::uniform_int_distribution<uint32_t>(lo, hi)(device);
}

}  // namespace orvex::sck
