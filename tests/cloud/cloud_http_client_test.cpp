// The request conventions of the cloud HTTP client against the fake cloud over TLS: identity
// headers (only with a credential, only to the service's own address, never garbage from a token
// that cannot be decrypted), GZIP bodies, errors with status and reason, the retry wrapper on the
// clock, and the identity-value cache.

#include "cloud/cloud_http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "cloud/cloud_api_exception.h"
#include "http_test_bed.h"

namespace pacenet::cloud {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Failure = CloudApiException::Failure;

// The names of the identity headers a recorded request carries, in the order of the constants.
std::vector<std::string> identity_of(const tools::RecordedRequest& request) {
  // Entries have the form name=value. A header the request lacks adds nothing, so an empty result
  // means none of the three was sent. The order comes from the list below, not from the request.
  std::vector<std::string> values;
  for (const char* name : {CloudHttpClient::kTokenHeader, CloudHttpClient::kInstallationHeader,
                           CloudHttpClient::kClientHeader}) {
    const auto found = request.headers.find(name);
    if (found != request.headers.end()) values.push_back(name + std::string("=") + found->second);
  }
  return values;
}

class CloudHttpClientTest : public HttpTestBed {
 protected:
  CloudHttpClientTest() {
    // The default answer echoes method and URI, so a test can tell from the returned text alone
    // which request reached the server. Tests that need another status or a redirect replace this
    // handler.
    cloud_.set_http_handler([](const tools::RecordedRequest& r) {
      return tools::HttpReply{200, {}, "answer to " + r.method + " " + r.uri};
    });
  }
};

TEST_F(CloudHttpClientTest, WithoutAStoredCredentialNoIdentityHeaderIsSent) {
  EXPECT_EQ(http().execute_request(CloudHttpClient::kPostVerb, "/api/things", "{}"),
            "answer to POST /api/things");
  CloudCredential without_token;
  without_token.user_name = "anna";
  credentials_.replace(without_token);  // a credential without a token counts as none
  // A verb other than kPostVerb goes out as PUT, which the check on requests[1].method below pins
  // down.
  http().execute_request("anything else", "/api/things", "{}");
  const auto requests = cloud_.http_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(identity_of(requests[0]), IsEmpty());
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_THAT(identity_of(requests[1]), IsEmpty());
}

TEST_F(CloudHttpClientTest, AStoredCredentialAddsTheThreeIdentityHeadersInOrder) {
  store_credential("anna", "plain-token-1");
  // The installation header takes its value from the stored settings under this key, while the
  // token header carries the decrypted token, not the sealed text that is stored.
  settings_.set(CloudHttpClient::kInstallationKey, "install-7");
  http().execute_request(CloudHttpClient::kPostVerb, "/api/things", "{}");
  const auto requests = cloud_.http_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(identity_of(requests[0]),
              ElementsAre("X-Pacenet-Token=plain-token-1", "X-Pacenet-Installation=install-7",
                          "X-Pacenet-Client=PacenetRelay"));
}

TEST_F(CloudHttpClientTest, IdentityHeadersGoOnlyToTheServiceAddress) {
  store_credential("anna", "plain-token-1");
  // Same server, but not the configured host name: another address as far as the relay knows.
  const std::string other = "https://127.0.0.1:" + std::to_string(cloud_.port()) + "/elsewhere";
  EXPECT_FALSE(http().is_service_address(other));
  EXPECT_TRUE(http().is_service_address(cloud_.base_url() + "/x?y=1"));
  // The scheme counts as well: a plain http address is refused even with the server's own port.
  EXPECT_FALSE(http().is_service_address("http://localhost:" + std::to_string(cloud_.port())));

  HttpRequest request;
  request.url = other;
  request.config = factory_.build_request_config();
  http().send(request);
  // Nothing but the URL changes between the two sends, so the address alone decides whether the
  // identity headers are added.
  request.url = cloud_.base_url() + "/here";
  http().send(request);
  const auto requests = cloud_.http_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(identity_of(requests[0]), IsEmpty());
  EXPECT_EQ(identity_of(requests[1]).size(), 3u);
}

TEST_F(CloudHttpClientTest, ARequestWithIdentityHeadersNeverFollowsARedirect) {
  store_credential("anna", "plain-token-1");
  cloud_.set_http_handler([&](const tools::RecordedRequest& r) {
    // The target is on the same server, so a client that followed the redirect would get a 200 and
    // leave a second recorded request.
    if (r.uri == "/moved") return tools::HttpReply{302, {{"Location", "/target"}}, "", "Found"};
    return tools::HttpReply{200, {}, "target"};
  });
  HttpRequest request;
  request.url = cloud_.base_url() + "/moved";
  request.config = factory_.build_request_config();
  // The request itself allows five redirects. The identity headers must override that, or the
  // token could travel on to whatever address a Location header names.
  request.config.max_redirects = 5;
  try {
    http().send(request);
    ADD_FAILURE() << "a redirect was followed";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.status(), 302);
    EXPECT_EQ(e.reason(), "Found");
  }
  // One recorded request proves that /target was not contacted at all, which the exception alone
  // would not show.
  EXPECT_EQ(cloud_.http_requests().size(), 1u);
}

TEST_F(CloudHttpClientTest, ATokenThatCannotBeDecryptedFailsClearlyAndSendsNothing) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& sealed)> stored;
  };
  const StringEncryptor other_password("another password", 1'000);
  const std::vector<Case> cases = {
      {"wrong password", [&](const std::string&) { return other_password.encrypt("t"); }},
      {"tampered",
       [](std::string sealed) {
         // The lambda takes its argument by value, so it alters a copy. The character five past
         // the middle becomes 'B' if it was 'A' and 'A' otherwise, so it differs from the original
         // in either case and the length stays the same.
         char& c = sealed[sealed.size() / 2 + 5];
         c = c == 'A' ? 'B' : 'A';
         return sealed;
       }},
      {"not sealed", [](const std::string&) { return std::string("plain-token"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudCredential credential;
    credential.user_name = "anna";
    // Each case gets the same good token, sealed with the fixture's encryptor. Only the tampered
    // case builds on it; the other two ignore it and return their own text.
    credential.token = c.stored(encryptor_.encrypt("plain-token-1"));
    credentials_.replace(credential);
    try {
      http().execute_request(CloudHttpClient::kPostVerb, "/api/things", "{}");
      ADD_FAILURE() << "sent with a token that cannot be decrypted";
    } catch (const CloudApiException& e) {
      EXPECT_EQ(e.failure(), Failure::kInvalid);
      // The message has to tell the operator what to do, since a token that cannot be decrypted
      // will not become readable by trying again.
      EXPECT_THAT(e.what(), HasSubstr("log in to the cloud service again"));
    }
  }
  // Checked after the loop, so it covers all three cases: the failure must come before anything
  // goes over the wire, not as an answer from the server.
  EXPECT_THAT(cloud_.http_requests(), IsEmpty());
}

TEST_F(CloudHttpClientTest, CompressionSendsGzipBytesWithoutAContentEncodingHeader) {
  // The 5,000 spaces keep the JSON valid and compress very well, so the 5,014 byte body is certain
  // to shrink and the size comparison below cannot fail by chance.
  const std::string body = R"({"records":[)" + std::string(5'000, ' ') + "]}";
  http().execute_request(CloudHttpClient::kPostVerb, "/plain", body);
  // The setting is switched between two requests and must take effect on the next one.
  settings_.set_bool(CloudHttpClient::kCompressKey, true);
  http().execute_request(CloudHttpClient::kPostVerb, "/gzip", body);

  const auto requests = cloud_.http_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_LT(requests[1].body.size(), body.size());
  EXPECT_EQ(tools::gunzip(requests[1].body), body);
  // The compressed body is announced without the charset that the plain one carries. Together with
  // the missing Content-Encoding this is the convention the service expects, so adding the usual
  // header would break it.
  EXPECT_EQ(requests[1].headers.at("Content-Type"), "application/json");
  for (const auto& request : requests) EXPECT_EQ(request.headers.count("Content-Encoding"), 0u);
  // Empty text must also give a complete gzip stream, one that unpacks to nothing.
  EXPECT_EQ(tools::gunzip(CloudHttpClient::gzip_text("")), "");
}

TEST_F(CloudHttpClientTest, AnAnswerThatIsNotTwoHundredSomethingRaisesItsStatusAndReason) {
  struct Case {
    int status;
    const char* reason;
  };
  // 302 is in the list because a redirect that is not followed is no success either and must raise
  // like 404 or 500.
  for (const Case c : {Case{500, "Server Broke"}, Case{404, "Not Found"}, Case{302, "Found"},
                       Case{401, "Unauthorized"}}) {
    SCOPED_TRACE(c.status);
    // The handler refers to c of this pass and must not serve a request once the pass is over. The
    // next pass replaces it before sending, and after the last pass the 204 handler does.
    cloud_.set_http_handler([&](const tools::RecordedRequest&) {
      return tools::HttpReply{c.status, {}, "whatever", c.reason};
    });
    try {
      http().execute_request(CloudHttpClient::kPostVerb, "/fails", "{}");
      ADD_FAILURE() << "no exception";
    } catch (const CloudApiException& e) {
      EXPECT_EQ(e.failure(), Failure::kStatus);
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.reason(), c.reason);
      // Status and reason stand together in the message, for example "500 Server Broke".
      EXPECT_THAT(e.what(), HasSubstr(std::to_string(c.status) + " " + c.reason));
    }
  }
  // Success is not limited to 200: a 204 without a body returns an empty string and does not
  // throw.
  cloud_.set_http_handler([](const tools::RecordedRequest&) {
    return tools::HttpReply{204, {}, ""};
  });
  EXPECT_EQ(http().execute_request(CloudHttpClient::kPostVerb, "/empty", "{}"), "");
}

TEST_F(CloudHttpClientTest, RetryPausesBetweenAttemptsAndLogsAnErrorAfterTheThird) {
  LogRecorder log({"cloud.http"}, Poco::Message::PRIO_INFORMATION);
  std::atomic<int> calls{0};
  // The retry blocks in its pauses until the manual clock moves, so it runs on its own thread
  // while the test advances the clock. That is also why the counter is atomic.
  auto retried = std::async(std::launch::async, [&] {
    return http().retry_three_times([&] {
      // An exception counts as a failed attempt just like a returned false: it is logged as a
      // warning and the next attempt still follows.
      if (++calls == 2) throw std::runtime_error("second attempt broke");
      return false;
    });
  });
  // Three attempts have two pauses between them, so the loop runs twice and the third attempt
  // follows the last advance.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // The clock may move only once the retry is waiting on it. An earlier advance would be lost on
    // the pause, which would then start from the later time and not end when expected.
    ASSERT_TRUE(clock_.await_waiters(1, kHttpDeadline));
    EXPECT_EQ(calls.load(), attempt);
    // 2,999 ms must leave the retry waiting with the count unchanged, and the single millisecond
    // after it completes the 3,000 ms and releases the next attempt.
    clock_.advance(2'999ms);
    ASSERT_TRUE(clock_.await_waiters(1, kHttpDeadline)) << "paused less than 3,000 ms";
    EXPECT_EQ(calls.load(), attempt);
    clock_.advance(1ms);
  }
  EXPECT_FALSE(retried.get());
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(clock_.waiting_count(), 0u) << "paused after the last attempt";
  EXPECT_THAT(log.texts(Poco::Message::PRIO_WARNING, "second attempt broke"), testing::SizeIs(1));
  EXPECT_THAT(log.texts(Poco::Message::PRIO_ERROR, "failed 3 times"), testing::SizeIs(1));

  calls = 0;
  // Success on the second attempt ends the retry: one pause, two calls and a true result, with no
  // third attempt.
  auto second_time = std::async(
      std::launch::async, [&] { return http().retry_three_times([&] { return ++calls == 2; }); });
  ASSERT_TRUE(clock_.await_waiters(1, kHttpDeadline));
  clock_.advance(3'000ms);
  EXPECT_TRUE(second_time.get());
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(CloudHttpClientTest, AStopRequestEndsTheRetryPause) {
  std::stop_source stop;
  auto retried = std::async(std::launch::async, [&] {
    return http().retry_three_times([] { return false; }, stop.get_token());
  });
  ASSERT_TRUE(clock_.await_waiters(1, kHttpDeadline));
  // The clock is not advanced in this test, so the stop request is the one thing that can end the
  // pause. If the pause ignored it, get() below would hang.
  stop.request_stop();
  EXPECT_FALSE(retried.get());
}

TEST_F(CloudHttpClientTest, TheIdentityValueIsLookedUpUntilFoundThenCached) {
  std::atomic<int> lookups{0};
  std::atomic<bool> configured{false};
  config_lookup_ = [&](const std::string& name) -> std::optional<std::string> {
    EXPECT_EQ(name, CloudHttpClient::kClientIdentityName);
    ++lookups;
    if (!configured) return std::nullopt;
    return std::string("relay-at-the-finish");
  };
  EXPECT_EQ(http().client_identity_value(), "PacenetRelay");
  EXPECT_EQ(http().client_identity_value(), "PacenetRelay");
  // Two calls made two lookups: the fallback name is returned but not cached, so a value
  // configured later is still picked up without a restart.
  EXPECT_EQ(lookups.load(), 2);
  configured = true;
  EXPECT_EQ(http().client_identity_value(), "relay-at-the-finish");
  configured = false;
  // The lookup would find nothing again, yet the value stays. The third lookup found it, and this
  // fourth call makes none, so the count remains 3.
  EXPECT_EQ(http().client_identity_value(), "relay-at-the-finish");
  EXPECT_EQ(lookups.load(), 3);
}

TEST_F(CloudHttpClientTest, TheTrustVariantComesFromTheStoredSettings) {
  EXPECT_TRUE(http().own_tls());
  EXPECT_EQ(http().build_shared_client(), factory_.shared_client(true));
  // The variant is read from the settings on use, so the change alone moves the client to the
  // factory's other shared client.
  settings_.set_bool(HttpClientFactory::kOwnTlsKey, false);
  EXPECT_EQ(http().build_shared_client(), factory_.shared_client(false));
  // The platform variant does not trust the fake cloud's CA.
  try {
    http().execute_request(CloudHttpClient::kPostVerb, "/x", "{}");
    ADD_FAILURE() << "the platform variant trusted the test CA";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.failure(), Failure::kTls);
  }
}

TEST_F(CloudHttpClientTest, AfterCloseAllRequestsFailClearly) {
  // Closing the factory affects requests made through the client afterwards: they fail with
  // kClosed, distinct from a network or TLS failure, and nothing reaches the server.
  factory_.close_all();
  try {
    http().execute_request(CloudHttpClient::kPostVerb, "/x", "{}");
    ADD_FAILURE() << "a request after close_all";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.failure(), Failure::kClosed);
  }
  EXPECT_THAT(cloud_.http_requests(), IsEmpty());
}

TEST_F(CloudHttpClientTest, OnlyHttpsServiceAddressesAreAccepted) {
  // Starting from working settings and changing just the address ties the exception to the
  // address. The constructor itself must throw, so no client exists that could send a token
  // unencrypted.
  CloudHttpSettings settings = http_settings();
  for (const char* address : {"http://localhost:1", "localhost", "ftp://x", ""}) {
    settings.base_url = address;
    EXPECT_THROW(CloudHttpClient(settings, factory_, settings_, credentials_, encryptor_),
                 std::invalid_argument)
        << address;
  }
}

TEST_F(CloudHttpClientTest, QueriesAreEncodedAndJoinedToTheBaseAddress) {
  // A space becomes %20 and not a plus sign, ü becomes its two UTF-8 bytes C3 BC, and separators
  // inside a value are escaped. The & in "1&2" would otherwise start a new parameter.
  EXPECT_EQ(CloudHttpClient::encode_query({{"a b", "1&2"}, {"ü", "x=y/z"}}),
            "a%20b=1%262&%C3%BC=x%3Dy%2Fz");
  EXPECT_EQ(http().url_for("/p", {{"k", "v"}}), cloud_.base_url() + "/p?k=v");
  // A path without a leading slash gets one, so "p" and "/p" lead to the same address.
  EXPECT_EQ(http().url_for("p"), cloud_.base_url() + "/p");
  EXPECT_EQ(http().get_text("/api/q", {{"name", "Ann Lee"}}, http().request_config(10s)),
            "answer to GET /api/q?name=Ann%20Lee");
}

}  // namespace
}  // namespace pacenet::cloud
