#include "cloud/cloud_reachability.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cloud_test_bed.h"

namespace pacenet::cloud {
namespace {

TEST(CloudReachabilitySettingsTest, TheHostAndPortComeFromTheAddress) {
  struct Case {
    std::string address;
    std::string host;
    std::uint16_t port;
  };
  for (const Case& c : std::vector<Case>{{"wss://cloud.example:8443/relay", "cloud.example", 8443},
                                         {"wss://cloud.example/relay", "cloud.example", 443},
                                         {"ws://10.0.0.1/x", "10.0.0.1", 80}}) {
    const auto settings = CloudReachabilitySettings::for_address(c.address);
    EXPECT_EQ(settings.host, c.host) << c.address;
    EXPECT_EQ(settings.port, c.port) << c.address;
    EXPECT_EQ(settings.tls, c.address.rfind("wss:", 0) == 0) << c.address;
  }
  for (const char* bad : {"https://cloud.example/", "wss:///nohost", "not an address"}) {
    EXPECT_THROW(CloudReachabilitySettings::for_address(bad), std::invalid_argument) << bad;
  }
}

class CloudReachabilityTest : public CloudTestBed {};

TEST_F(CloudReachabilityTest, FollowsTheServiceDownAndUpAndCallsBackWhenItReturns) {
  runtime::ManualClock clock;
  std::atomic<int> returns{0};
  CloudReachability reachability(
      CloudReachabilitySettings::for_address(cloud_.socket_url(), cloud_.ca_file()), clock,
      [&] { ++returns; });
  EXPECT_FALSE(reachability.connected());  // nothing known before the first attempt
  reachability.start();
  ASSERT_TRUE(clock.await_waiters(1, kDeadline));
  EXPECT_TRUE(reachability.connected());
  EXPECT_EQ(returns, 1);

  cloud_.stop();
  clock.advance(9'999ms);
  ASSERT_TRUE(clock.await_waiters(1, kDeadline));
  EXPECT_TRUE(reachability.connected());  // not looked again yet
  clock.advance(1ms);
  ASSERT_TRUE(clock.await_waiters(1, kDeadline));
  EXPECT_FALSE(reachability.connected());

  cloud_.start();
  clock.advance(10'000ms);
  ASSERT_TRUE(clock.await_waiters(1, kDeadline));
  EXPECT_TRUE(reachability.connected());
  EXPECT_EQ(returns, 2);
  reachability.stop();
  reachability.stop();
}

TEST_F(CloudReachabilityTest, AServiceWhoseCertificateIsNotTrustedIsNotReachable) {
  // The system's store does not know the fake cloud's own CA.
  CloudReachability untrusting(CloudReachabilitySettings::for_address(cloud_.socket_url()));
  EXPECT_FALSE(untrusting.probe_now());
  CloudReachability trusting(
      CloudReachabilitySettings::for_address(cloud_.socket_url(), cloud_.ca_file()));
  EXPECT_TRUE(trusting.probe_now());
  EXPECT_TRUE(cloud_.upgrades().empty());  // a probe asks the service for nothing
}

}  // namespace
}  // namespace pacenet::cloud
