#include "orvex-capture/server_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvex::capture {
namespace {

TEST(ServerClockMappingTest, NothingIsMappedBeforeTheFirstExchange) {
  ServerClockMapping mapping;
  EXPECT_EQ(mapping.hostSeconds(1234), std::nullopt);
  EXPECT_EQ(mapping.exchangedAt(), std::nullopt);
}

TEST(ServerClockMappingTest, ServerTimesAreReadFromTheMiddleOfTheRoundTripAcrossTheWrap) {
  struct Case {
    uint32_t exchanged;  // the server's reading in the exchange, at host 50.0
    uint32_t event;
    double host;
  };
  const std::vector<Case> cases = {
      {1000, 1000, 50.0},
      {1000, 1250, 50.25},
      {1000, 400, 49.4},
      // The clock wraps after the exchange, and before it.
      {0xFFFFFF00u, 0x00000010u, 50.272},
      {0x00000010u, 0xFFFFFF00u, 49.728},
      // Half the counter's range away either way is still read the short way.
      {0, 0x7FFFFFFFu, 50.0 + 2147483.647},
      {0, 0x80000001u, 50.0 - 2147483.647},
  };
  for (const Case& c : cases) {
    ServerClockMapping mapping;
    ASSERT_TRUE(mapping.addExchange(49.999, 50.001, c.exchanged));
    ASSERT_TRUE(mapping.hostSeconds(c.event).has_value());
    EXPECT_NEAR(*mapping.hostSeconds(c.event), c.host, 1e-6) << c.exchanged << " " << c.event;
  }
}

TEST(ServerClockMappingTest, AQuickRoundTripIsKeptUntilItHasAgedPastASlowOne) {
  ServerClockMapping mapping;
  ASSERT_TRUE(mapping.addExchange(10.0, 10.0002, 5000));  // 0.1 ms + 0.5 ms
  EXPECT_NEAR(*mapping.uncertainty(10.0001), 0.0006, 1e-9);

  // The server was busy: a 20 ms round trip says less than the kept one.
  EXPECT_FALSE(mapping.addExchange(11.0, 11.020, 6010));
  EXPECT_NEAR(*mapping.hostSeconds(6010), 11.0101, 1e-9);  // still the first exchange

  // A fresh quick one replaces it, however old the kept one is.
  EXPECT_TRUE(mapping.addExchange(12.0, 12.0001, 7003));
  EXPECT_NEAR(*mapping.exchangedAt(), 12.00005, 1e-9);
  EXPECT_NEAR(*mapping.hostSeconds(7003), 12.00005, 1e-9);

  // After enough time the kept one may have drifted more than a slow
  // exchange can be off: the slow one is taken.
  const double later = 12.0 + 0.0105 / kClockDriftBound;
  EXPECT_TRUE(mapping.addExchange(later, later + 0.020, 900000));
  EXPECT_NEAR(*mapping.hostSeconds(900000), later + 0.010, 1e-9);

  EXPECT_FALSE(mapping.addExchange(3.0, 2.0, 1));  // a round trip that ends before it begins
}

TEST(ServerClockMappingTest, ARefreshFollowsAServerClockThatDrifted) {
  // The server's clock runs 0.1 % fast: after 100 s it is 100 ms ahead of
  // where the first exchange would put it.
  auto serverAt = [](double host) { return static_cast<uint32_t>(700000 + host * 1001.0); };
  ServerClockMapping mapping;
  ASSERT_TRUE(mapping.addExchange(0.0, 0.0, serverAt(0.0)));
  EXPECT_NEAR(*mapping.hostSeconds(serverAt(100.0)), 100.1, 0.002);  // stale
  ASSERT_TRUE(mapping.addExchange(99.5, 99.5, serverAt(99.5)));
  EXPECT_NEAR(*mapping.hostSeconds(serverAt(100.0)), 100.0, 0.002);
}

}  // namespace
}  // namespace orvex::capture
