// Logging in against the fake cloud's API over TLS: what is stored (the token sealed, the profile,
// the mode), that a second login leaves one credential, that a refused login carries the
// service's message and leaves no current credential, and that no secret reaches the log at debug
// level.

#include "cloud/cloud_auth_client.h"

#include <Poco/Data/Session.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/cloud_api_exception.h"
#include "core/credential_store.h"
#include "http_test_bed.h"

namespace pacenet::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Failure = CloudApiException::Failure;

// Gives each test two accounts on the fake API. The first has a profile of four entries and the
// second only an account id, so a login with the second shows whether anything of the first
// profile is left behind.
class CloudAuthClientTest : public HttpTestBed {
 protected:
  CloudAuthClientTest() {
    api().add_account("anna", "secret-password-1", "token-of-anna",
                      {{"accountId", "acc-1"},
                       {"displayName", "Anna Berg"},
                       {"email", "anna@example.org"},
                       {"organisation", "Lakeside Runners"}});
    api().add_account("ben", "secret-password-2", "token-of-ben", {{"accountId", "acc-2"}});
  }

  // Builds the client on the first call and returns the same one afterwards, so successive logins
  // in a test share one client, one credential holder and one encryptor.
  CloudAuthClient& auth() {
    if (!auth_) auth_ = std::make_unique<CloudAuthClient>(http(), credentials_, encryptor_);
    return *auth_;
  }

  // Counts the rows with plain SQL instead of asking the holder, whose load() gives one credential
  // and could not show a leftover row. The keyword now runs the statement at once, so count is
  // filled before it is returned.
  std::int64_t stored_rows() {
    auto connection = pool_->borrow();
    std::int64_t count = 0;
    connection.session() << "SELECT COUNT(*) FROM cloud_credential",
        Poco::Data::Keywords::into(count), Poco::Data::Keywords::now;
    return count;
  }

  std::unique_ptr<CloudAuthClient> auth_;
};

TEST_F(CloudAuthClientTest, ALoginStoresTheSealedTokenAndTheProfile) {
  // The first argument chooses the mode: true is stored as kRemembered, false as kSession, as the
  // second login test shows.
  const CloudCredential made = auth().authenticate(true, "anna", "secret-password-1");
  const auto stored = credentials_.load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, made);
  EXPECT_EQ(stored->user_name, "anna");
  EXPECT_EQ(stored->mode, CloudLoginMode::kRemembered);
  // Two checks are needed: the stored text must not contain the token, and decrypting it must give
  // the token back.
  EXPECT_THAT(stored->token, Not(HasSubstr("token-of-anna")));
  EXPECT_EQ(encryptor_.decrypt(stored->token), "token-of-anna");
  EXPECT_EQ(stored->account_id, "acc-1");
  EXPECT_EQ(stored->display_name, "Anna Berg");
  EXPECT_EQ(stored->email, "anna@example.org");
  EXPECT_EQ(stored->organisation, "Lakeside Runners");
  EXPECT_EQ(stored->team, "") << "a profile text the answer lacks is stored empty";
  EXPECT_EQ(stored->country, "");
  // Nothing in this test moves the clock, so the times can be compared exactly.
  EXPECT_EQ(stored->created_utc_ms, clock_.now_utc_ms());
  EXPECT_EQ(credentials_.current(), stored);

  // What the upload worker reads sees the login too.
  app::CredentialStore store(*pool_);
  // This reader goes to the database through the pool, so it finds the credential only if the
  // login was written there and not just kept in memory.
  ASSERT_TRUE(store.get());
  EXPECT_EQ(store.get()->token, stored->token);

  const auto login = cloud_.http_requests().at(0);
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.uri, http().settings().login_path);
  // A login request must go out without the token header, since the token is what its answer
  // brings.
  EXPECT_EQ(login.headers.count(CloudHttpClient::kTokenHeader), 0u);
  // Later requests carry the new token, and the service accepts them.
  api().set_status({{"service", {{"state", "OK"}}}});
  EXPECT_NO_THROW(http().get_text(http().settings().status_path, {}, http().request_config(10s)));
}

TEST_F(CloudAuthClientTest, ASecondLoginLeavesOnlyTheNewCredential) {
  auth().authenticate(true, "anna", "secret-password-1");
  auth().authenticate(false, "ben", "secret-password-2");
  EXPECT_EQ(stored_rows(), 1);
  const auto stored = credentials_.load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->user_name, "ben");
  EXPECT_EQ(stored->mode, CloudLoginMode::kSession);
  // The second account has no displayName, so a profile merged with the old one instead of
  // replacing it would still show the first name here.
  EXPECT_EQ(stored->display_name, "") << "nothing of the first login's profile is left";
  EXPECT_EQ(encryptor_.decrypt(stored->token), "token-of-ben");
}

TEST_F(CloudAuthClientTest, ARefusedLoginCarriesTheServiceMessageAndLeavesNoCurrentCredential) {
  // A successful login comes first so that there is a current credential to lose. Without it the
  // two last checks would pass even if the refusal cleared nothing.
  auth().authenticate(true, "anna", "secret-password-1");
  try {
    auth().authenticate(true, "anna", "wrong");
    ADD_FAILURE() << "a wrong password logged in";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.failure(), Failure::kStatus);
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.reason(), "Unauthorized");
    // The text of the exception is the service's own message, while reason() keeps the phrase of
    // the HTTP status line.
    EXPECT_STREQ(e.what(), "Unknown user or wrong password");
  }
  EXPECT_FALSE(credentials_.current());
  EXPECT_FALSE(credentials_.has_credential());
}

TEST_F(CloudAuthClientTest, AnAnswerWithoutMessageOrTokenStillFailsClearly) {
  struct Case {
    tools::HttpReply reply;
    Failure failure;
    const char* message;
  };
  // The first two replies are error statuses without a message to show, one not JSON and one JSON
  // with another field, so the client's fixed text stands in. The last two have status 200 but
  // bring no token, which counts as an invalid answer and not as a refused login.
  const std::vector<Case> cases = {
      {tools::HttpReply{500, {}, "<html>oops</html>", "Server Broke"}, Failure::kStatus,
       CloudAuthClient::kRefusedMessage},
      {tools::HttpReply{403, {}, R"({"error":"x"})"}, Failure::kStatus,
       CloudAuthClient::kRefusedMessage},
      {tools::HttpReply{200, {}, R"({"accountId":"a"})"}, Failure::kInvalid, "no token"},
      {tools::HttpReply{200, {}, "not json"}, Failure::kInvalid, "no token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    // The handler takes the place of the account API and borrows c, so it must not be called once
    // its iteration is over.
    cloud_.set_http_handler([&](const tools::RecordedRequest&) { return c.reply; });
    try {
      auth().authenticate(false, "anna", "secret-password-1");
      ADD_FAILURE() << "logged in";
    } catch (const CloudApiException& e) {
      EXPECT_EQ(e.failure(), c.failure);
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
    // Asks the database and not the memory: a failed login must not have written a credential.
    EXPECT_FALSE(credentials_.load());
  }
}

TEST_F(CloudAuthClientTest, NoSecretReachesTheLogEvenAtDebugLevel) {
  // The recorder has to exist before the first login, and it listens at trace priority so that
  // debug messages are caught too.
  LogRecorder log({"cloud.http", "cloud.auth", "cloud.crypto"}, Poco::Message::PRIO_TRACE);
  auth().authenticate(true, "anna", "secret-password-1");
  settings_.set_bool(CloudHttpClient::kCompressKey, true);
  api().set_status({{"service", {{"state", "OK"}}}});
  http().get_text(http().settings().status_path, {}, http().request_config(10s));
  // The refused login is part of the check because the error path logs on its own. Both passwords
  // begin with secret-password, so one search below covers the two.
  EXPECT_THROW(auth().authenticate(true, "anna", "secret-password-wrong"), CloudApiException);

  const auto texts = log.texts();
  // An empty log would pass the loop below without proving anything. The next check also makes
  // sure that the debug message about the identity headers, where a token could show, was really
  // recorded.
  ASSERT_THAT(texts, Not(IsEmpty()));
  EXPECT_THAT(log.texts(Poco::Message::PRIO_DEBUG, "Identity headers"), Not(IsEmpty()));
  for (const auto& text : texts) {
    EXPECT_THAT(text, Not(HasSubstr("token-of-anna")));
    EXPECT_THAT(text, Not(HasSubstr("secret-password")));
    EXPECT_THAT(text, Not(HasSubstr(kEncryptorPassword)));
  }
}

}  // namespace
}  // namespace pacenet::cloud
