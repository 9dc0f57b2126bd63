// The status request against the fake cloud's API: its three values, the identity headers it
// needs, and answers it cannot use.

#include "cloud/cloud_status_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/cloud_api_exception.h"
#include "http_test_bed.h"

namespace pacenet::cloud {
namespace {

using ::testing::HasSubstr;
using Failure = CloudApiException::Failure;

// The constructor makes the account known to the cloud side alone. A test that wants to be logged
// in must also store the matching credential, and the 401 test relies on not doing so.
class CloudStatusClientTest : public HttpTestBed {
 protected:
  CloudStatusClientTest() { api().add_account("anna", "pw", "token-of-anna"); }
  CloudStatusClient& client() {
    // Built on first use, so a test can store a credential before the client exists; later calls
    // return the same client.
    if (!client_) client_ = std::make_unique<CloudStatusClient>(http());
    return *client_;
  }
  std::unique_ptr<CloudStatusClient> client_;
};

TEST_F(CloudStatusClientTest, ReadsTheThreeValuesWithTheIdentityHeaders) {
  store_credential("anna", "token-of-anna");
  // The account has no message, which must read as an empty string, and the unknown key "extra"
  // must be ignored.
  api().set_status({{"service", {{"state", "OK"}, {"message", "all well"}}},
                    {"account", {{"state", "ACTIVE"}}},
                    {"uploads", {{"state", "LATE"}, {"message", "last record 5 min ago"}}},
                    {"extra", 1}});
  const CloudStatus status = client().fetch_status();
  EXPECT_EQ(status.service, (CloudStatusValue{"OK", "all well"}));
  EXPECT_EQ(status.account, (CloudStatusValue{"ACTIVE", ""}));
  EXPECT_EQ(status.uploads, (CloudStatusValue{"LATE", "last record 5 min ago"}));
  const auto request = cloud_.http_requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.headers.at(CloudHttpClient::kTokenHeader), "token-of-anna");
}

TEST_F(CloudStatusClientTest, WithoutALoginTheServiceRefusesWithItsStatus) {
  try {
    client().fetch_status();
    ADD_FAILURE() << "no exception";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.reason(), "Unauthorized");
  }
}

TEST_F(CloudStatusClientTest, AnAnswerWithoutTheThreeStatesIsRefused) {
  store_credential("anna", "token-of-anna");
  const nlohmann::json ok = {{"state", "OK"}};
  // The last answer has a string where an object belongs, and must give the same kind of message
  // as an absent key.
  const std::vector<std::pair<nlohmann::json, const char*>> cases = {
      {nlohmann::json::array(), "not a JSON object"},
      {{{"service", ok}, {"account", ok}}, "no 'uploads' object"},
      {{{"service", ok}, {"account", {{"message", "x"}}}, {"uploads", ok}},
       "'account' has no state"},
      {{{"service", "OK"}, {"account", ok}, {"uploads", ok}}, "no 'service' object"},
  };
  // The client is shared by the four cases, so it must also stay usable after refusing an answer.
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer.dump());
    api().set_status(answer);
    try {
      client().fetch_status();
      ADD_FAILURE() << "no exception";
    } catch (const CloudApiException& e) {
      // The HTTP exchange itself succeeds here, so the failure kind has to blame the content of
      // the answer.
      EXPECT_EQ(e.failure(), Failure::kInvalid);
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

}  // namespace
}  // namespace pacenet::cloud
