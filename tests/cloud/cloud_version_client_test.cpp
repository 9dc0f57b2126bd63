// The offered version and its two comparisons (a table of cases), and the start-up check against
// the fake cloud: an update found, none, an unusable answer, and a service that cannot be reached,
// which must never stop the start.

#include "cloud/cloud_version_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "cloud/cloud_api_exception.h"
#include "http_test_bed.h"

namespace pacenet::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

struct ComparisonCase {
  const char* offered;
  const char* running;
  bool newer_release;
  bool newer_patch;
};

class CloudVersionComparisonTest : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(CloudVersionComparisonTest, ComparesPartByPart) {
  const ComparisonCase& c = GetParam();
  const auto offered = CloudVersion::parse(c.offered);
  ASSERT_TRUE(offered) << c.offered;
  const auto running = timing::AppInfo::parse_version_number(c.running);
  EXPECT_EQ(offered->is_newer_release_than(running), c.newer_release);
  EXPECT_EQ(offered->is_newer_patch_than(running), c.newer_patch);
  EXPECT_EQ(offered->is_newer_than(running), c.newer_release || c.newer_patch);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudVersionComparisonTest,
    ::testing::Values(ComparisonCase{"1.2.3", "1.2.3", false, false},    // equal
                      ComparisonCase{"1.2.4", "1.2.3", false, true},     // newer patch
                      ComparisonCase{"1.3.0", "1.2.9", true, false},     // newer minor
                      ComparisonCase{"2.0.0", "1.9.9", true, false},     // newer major
                      ComparisonCase{"1.10.0", "1.9.0", true, false},    // 10 > 9, not "1" < "9"
                      ComparisonCase{"1.2.10", "1.2.9", false, true},    // the same for a patch
                      ComparisonCase{"1.1.9", "1.2.0", false, false},    // older minor, more patch
                      ComparisonCase{"0.9.999", "1.0.0", false, false},  // no weighted sum
                      ComparisonCase{"1.2.3", "1.2.4", false, false},    // older patch
                      ComparisonCase{"1.2.3-beta", "1.2.2", false, true},  // suffix not read
                      ComparisonCase{"1.2.3.9", "1.2.3", false, false}));  // fourth part not read

TEST(CloudVersionTest, TextThatIsNoVersionIsRefused) {
  for (const char* text : {"", "1", "1.2", "1.x.3", "a.b.c", "1..3", "-1.2.3", "1.2.99999999999"}) {
    EXPECT_FALSE(CloudVersion::parse(text)) << text;
  }
}

class CloudVersionClientTest : public HttpTestBed {
 protected:
  CloudVersionClientTest() {
    api().add_account("anna", "pw", "token-of-anna");
    store_credential("anna", "token-of-anna");
  }
  CloudVersionClient& client() {
    if (!client_) client_ = std::make_unique<CloudVersionClient>(http());
    return *client_;
  }

  timing::AppInfo app_info_;  // the build's version
  std::unique_ptr<CloudVersionClient> client_;
};

TEST_F(CloudVersionClientTest, ANewerOfferedVersionSetsTheUpdateFlag) {
  const auto running = app_info_.version_number();
  const std::string newer = std::to_string(running.part(0)) + "." +
                            std::to_string(running.part(1)) + "." +
                            std::to_string(running.part(2) + 1);
  api().set_latest_version(newer);
  LogRecorder log({"cloud.version"}, Poco::Message::PRIO_INFORMATION);
  EXPECT_EQ(client().fetch_version(), newer);
  EXPECT_TRUE(client().check_for_update(app_info_));
  EXPECT_TRUE(client().update_available());
  EXPECT_EQ(client().latest()->to_string(), newer);
  EXPECT_THAT(log.texts(Poco::Message::PRIO_INFORMATION, "Version " + newer + " is available"),
              SizeIs(1));
  const auto request = cloud_.http_requests().back();
  EXPECT_EQ(request.uri, http().settings().version_path + "?product=pacenet-relay");
}

TEST_F(CloudVersionClientTest, TheRunningVersionIsNoUpdate) {
  api().set_latest_version(app_info_.get_version_text());
  EXPECT_FALSE(client().check_for_update(app_info_));
  EXPECT_FALSE(client().update_available());
}

TEST_F(CloudVersionClientTest, AMalformedVersionIsNotNewerAndIsLogged) {
  api().set_latest_version("99.x.1");
  LogRecorder log({"cloud.version"}, Poco::Message::PRIO_INFORMATION);
  EXPECT_FALSE(client().check_for_update(app_info_));
  EXPECT_FALSE(client().latest());
  EXPECT_THAT(log.texts(Poco::Message::PRIO_WARNING, "'99.x.1', which is not a version number"),
              SizeIs(1));
}

// A shutdown does not sit out the pauses between attempts: the stop ends the check at once,
// without the clock moving on.
TEST_F(CloudVersionClientTest, AStopEndsThePausesBetweenAttemptsAtOnce) {
  cloud_.refuse();
  std::stop_source stop;
  auto checked = std::async(std::launch::async,
                            [&] { return client().check_for_update(app_info_, stop.get_token()); });
  ASSERT_TRUE(clock_.await_waiters(1, kHttpDeadline));  // in the pause after the first attempt
  stop.request_stop();
  ASSERT_EQ(checked.wait_for(kHttpDeadline), std::future_status::ready);
  EXPECT_FALSE(checked.get());
  EXPECT_EQ(cloud_.http_requests().size(), 0u);
  cloud_.start();
}

TEST_F(CloudVersionClientTest, AServiceThatCannotAnswerNeverStopsTheStart) {
  struct Case {
    const char* name;
    std::function<void()> break_it;
    int attempts;  // a failed request is tried three times, 3 s apart
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"refused", [&] { cloud_.refuse(); }, 3, 0},
      {"500", [&] { cloud_.answer_error(500); }, 3, 3},
      {"no version (404)", [&] { api().set_latest_version(std::nullopt); }, 3, 3},
      {"not JSON",
       [&] {
         cloud_.set_reply(http().settings().version_path, {200, {}, "<html>"});
         cloud_.set_http_handler({});  // the canned reply answers
       },
       3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.break_it();
    const std::size_t requests_before = cloud_.http_requests().size();
    LogRecorder log({"cloud.version"}, Poco::Message::PRIO_INFORMATION);
    auto checked =
        std::async(std::launch::async, [&] { return client().check_for_update(app_info_); });
    for (int pause = 1; pause < c.attempts; ++pause) {
      ASSERT_TRUE(clock_.await_waiters(1, kHttpDeadline));
      EXPECT_EQ(checked.wait_for(0s), std::future_status::timeout);
      clock_.advance(3'000ms);
    }
    bool found = true;
    EXPECT_NO_THROW(found = checked.get());
    EXPECT_FALSE(found);
    EXPECT_EQ(cloud_.http_requests().size() - requests_before, c.requests);
    EXPECT_THAT(log.texts(), Not(IsEmpty()));
    cloud_.start();
    cloud_.recover();
  }
  try {
    cloud_.refuse();
    client().fetch_version();
    ADD_FAILURE() << "fetch_version hid the failure";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.failure(), CloudApiException::Failure::kConnect);
  }
}

}  // namespace
}  // namespace pacenet::cloud
