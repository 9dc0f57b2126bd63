// The fake cloud's own contract, where the channel tests do not already rely on it: the plain HTTP
// side (for the cloud HTTP clients), its certificates, and a stop that never hangs.

#include "fake_cloud/fake_cloud.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <future>

#include "cloud/cloud_socket_client.h"
#include "cloud/ssl_library.h"
#include "cloud_test_bed.h"

namespace pacenet::cloud {
namespace {

using ::testing::IsEmpty;

struct Answer {
  int status;
  std::string body;
  std::string header;  // X-Reply
};

// One HTTPS request that verifies the fake cloud's certificate like the relay does.
Answer request(const tools::FakeCloud& cloud, const std::string& method, const std::string& uri,
               const std::string& body) {
  SslLibrary::ensure_initialized();
  Poco::Net::Context::Params params;
  params.caLocation = cloud.ca_file().string();
  params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
  Poco::Net::HTTPSClientSession session(
      "localhost", cloud.port(),
      new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params));
  session.setTimeout(Poco::Timespan(5, 0));
  Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
  request.set("X-Relay-Token", "token-1");
  request.setContentType("application/json");
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  Answer answer{static_cast<int>(response.getStatus()), "", response.get("X-Reply", "")};
  Poco::StreamCopier::copyToString(in, answer.body);
  return answer;
}

class FakeCloudTest : public CloudTestBed {};

TEST_F(FakeCloudTest, AnswersHttpFromCannedRepliesOrAHandlerAndRecordsEachRequest) {
  cloud_.set_reply("/api/status", {201, {{"X-Reply", "canned"}}, R"({"ok":true})"});
  const std::string binary_body("\x1f\x8b\0\x01 gzip-like", 14);

  struct Step {
    const char* name;
    std::function<void()> before;
    std::string uri;
    Answer expected;
    bool body_recorded;
  };
  const std::vector<Step> steps{
      {"canned reply, query ignored for the match",
       [] {},
       "/api/status?since=5",
       {201, R"({"ok":true})", "canned"},
       true},
      {"no reply for the path", [] {}, "/api/other", {404, "no reply set for this path", ""}, true},
      {"handler answers instead",
       [&] {
         cloud_.set_http_handler([](const tools::RecordedRequest& r) {
           return tools::HttpReply{202, {{"X-Reply", "handler"}}, r.method + " " + r.uri};
         });
       },
       "/api/status",
       {202, "POST /api/status", "handler"},
       true},
      {"error on command",
       [&] {
         cloud_.set_http_handler({});
         cloud_.answer_error(503);
       },
       "/api/status",
       {503, "fake cloud answers 503", ""},
       false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(step.name);
    step.before();
    const Answer answer = request(cloud_, "POST", step.uri, binary_body);
    EXPECT_EQ(answer.status, step.expected.status);
    EXPECT_EQ(answer.body, step.expected.body);
    EXPECT_EQ(answer.header, step.expected.header);

    const auto recorded = cloud_.http_requests();
    ASSERT_EQ(recorded.size(), i + 1);
    EXPECT_EQ(recorded[i].method, "POST");
    EXPECT_EQ(recorded[i].uri, step.uri);
    EXPECT_EQ(recorded[i].headers.at("x-relay-token"), "token-1");
    EXPECT_EQ(recorded[i].body, step.body_recorded ? binary_body : "");
  }
  EXPECT_THAT(cloud_.upgrades(), IsEmpty());
}

TEST_F(FakeCloudTest, StopEndsAStalledUpgradeWithoutWaitingForTheClient) {
  CloudSocketSettings settings = settings_for(cloud_);
  settings.receive_timeout = 120s;  // the client alone would wait that long for the answer
  ClientEvents events;
  CloudSocketClient client(settings, events.callbacks());
  cloud_.stall();
  client.connect();
  ASSERT_TRUE(cloud_.await_upgrades(1, kDeadline));

  auto stopped = std::async(std::launch::async, [&] { cloud_.stop(); });
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
  stopped.get();
  ASSERT_TRUE(events.await_closes(1));
  EXPECT_EQ(events.opens(), 0);
}

// --- TestCa

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

CertPtr read_certificate(const std::filesystem::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) return {nullptr, X509_free};
  CertPtr cert(PEM_read_X509(in, nullptr, nullptr, nullptr), X509_free);
  std::fclose(in);
  return cert;
}

bool verifies(X509* cert, X509* ca) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  X509_STORE_add_cert(store.get(), ca);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr);
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  return X509_verify_cert(ctx.get()) == 1;
}

TEST(TestCaTest, IssuesServerCertificatesThatVerifyAgainstItsCaForTheirNamesOnly) {
  test::TempDir dir;
  const tools::TestCa ca(dir.path(), "ca");
  const tools::TestCa other(dir.path(), "other");
  const auto files = ca.issue_server("server", {"localhost", "relay.test"}, {"127.0.0.1"});

  const CertPtr server = read_certificate(files.certificate);
  const CertPtr root = read_certificate(ca.certificate_file());
  const CertPtr other_root = read_certificate(other.certificate_file());
  ASSERT_TRUE(server && root && other_root);
  EXPECT_TRUE(verifies(server.get(), root.get()));
  EXPECT_FALSE(verifies(server.get(), other_root.get()));

  for (const char* name : {"localhost", "relay.test"}) {
    EXPECT_EQ(X509_check_host(server.get(), name, 0, 0, nullptr), 1) << name;
  }
  EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
  EXPECT_NE(X509_check_host(server.get(), "elsewhere.test", 0, 0, nullptr), 1);
  EXPECT_NE(X509_check_ip_asc(server.get(), "10.0.0.1", 0), 1);

  namespace fs = std::filesystem;
  for (const fs::path& key : {files.key, ca.key_file()}) {
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << key;
  }
}

}  // namespace
}  // namespace pacenet::cloud
