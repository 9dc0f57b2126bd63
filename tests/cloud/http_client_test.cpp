// The pooled HTTPS client and its factory against the fake cloud over TLS on loopback: the two
// shared clients, bodies of each kind, every way a request can fail without an answer, redirects,
// size limits, downloads that never leave a partial file, the pool's wait for a free connection,
// a close while requests run, and the progress line of a long transfer.

#include "cloud/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "cloud/cloud_api_exception.h"
#include "cloud/http_client_factory.h"
#include "http_test_bed.h"

namespace pacenet::cloud {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using Failure = CloudApiException::Failure;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string random_text(std::size_t size) {
  std::mt19937 random(42);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  return files;
}

// The failure of `request` on `client`, or a test failure when it succeeds.
CloudApiException failure_of(HttpClient& client, const HttpRequest& request) {
  try {
    const HttpResponse response = client.execute(request);
    ADD_FAILURE() << "answered " << response.status;
  } catch (const CloudApiException& e) {
    return e;
  }
  return CloudApiException(Failure::kOther, "no failure");
}

class HttpClientTest : public HttpTestBed {
 protected:
  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = cloud_.base_url() + path;
    request.config = factory_.build_request_config();
    return request;
  }
};

TEST_F(HttpClientTest, SharedClientsAreOnePerVariantUntilClosedThenRefused) {
  EXPECT_FALSE(factory_.has_shared_client(true));
  const auto own = factory_.shared_client(true);
  EXPECT_EQ(factory_.shared_client(true), own);
  const auto platform = factory_.shared_client(false);
  EXPECT_NE(platform, own);
  EXPECT_TRUE(own->options().require_tls12);
  EXPECT_EQ(own->options().ca_file, cloud_.ca_file());
  EXPECT_TRUE(platform->options().ca_file.empty());

  factory_.close_all();
  EXPECT_FALSE(factory_.has_shared_client(true));
  EXPECT_FALSE(factory_.has_shared_client(false));
  EXPECT_TRUE(own->closed());
  EXPECT_TRUE(platform->closed());
  try {
    factory_.shared_client(true);
    ADD_FAILURE() << "a shared client after close_all";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.failure(), Failure::kClosed);
  }
  factory_.close_all();  // a second shutdown run
  EXPECT_EQ(failure_of(*own, get("/x")).failure(), Failure::kClosed);
}

TEST_F(HttpClientTest, FirstCallsFromManyThreadsShareOneClient) {
  std::vector<std::future<std::shared_ptr<HttpClient>>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return factory_.shared_client(true); }));
  }
  const auto first = calls.front().get();
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
}

TEST_F(HttpClientTest, DefaultRequestConfigurationHasTheThreeThirtySecondTimeOuts) {
  const HttpClientFactory defaults;
  const HttpRequestConfig config = defaults.build_request_config();
  EXPECT_EQ(config.connect_timeout, 30'000ms);
  EXPECT_EQ(config.connection_request_timeout, 30'000ms);
  EXPECT_EQ(config.socket_timeout, 30'000ms);
  EXPECT_EQ(config.max_redirects, 0);
}

TEST_F(HttpClientTest, SendsEachKindOfBodyAndReadsTheAnswer) {
  cloud_.set_http_handler([](const tools::RecordedRequest& r) {
    return tools::HttpReply{200, {{"X-Echo", r.method}}, "answer to " + r.uri};
  });
  const auto client = factory_.shared_client(true);
  const std::filesystem::path file = dir_.path() / "upload.bin";
  const std::string content = random_text(3u << 20);  // streamed, in many reads
  std::ofstream(file, std::ios::binary) << content;

  HttpRequest bytes = get("/bytes?a=1");
  bytes.method = "PUT";
  bytes.body = HttpBytesBody{"{\"k\":1}", "application/json"};
  HttpRequest form = get("/form");
  form.method = "POST";
  form.body = HttpFormBody{{{"user name", "a&b"}, {"pass", "x=y ü"}}};
  HttpRequest multipart = get("/multipart");
  multipart.method = "POST";
  multipart.body = HttpMultipartBody{{{"first", "1"}, {"second", "zwei"}},
                                     {HttpFilePart{"file", file, "shown.bin"}}};

  const HttpResponse answer = client->execute(get("/plain"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.reason, "OK");
  EXPECT_EQ(answer.body, "answer to /plain");
  EXPECT_EQ(answer.header("x-echo"), "GET");
  EXPECT_EQ(client->execute(bytes).header("X-Echo"), "PUT");
  client->execute(form);
  client->execute(multipart);

  const auto requests = cloud_.http_requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].uri, "/bytes?a=1");
  EXPECT_EQ(requests[1].body, "{\"k\":1}");
  EXPECT_EQ(requests[1].headers.at("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].headers.count("Expect"), 0u);
  EXPECT_EQ(requests[2].headers.at("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_THAT(tools::parse_form(requests[2].body),
              ElementsAre(Pair("user name", "a&b"), Pair("pass", "x=y ü")));
  const auto parts = tools::parse_multipart(requests[3]);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "first");
  EXPECT_EQ(parts[0].content, "1");
  EXPECT_EQ(parts[1].content, "zwei");
  EXPECT_EQ(parts[2].name, "file");
  EXPECT_EQ(parts[2].file_name, "shown.bin");
  EXPECT_EQ(parts[2].content_type, "application/octet-stream");
  EXPECT_TRUE(parts[2].content == content) << "the streamed file arrived changed";
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  HttpRequest request = get("/x");
  request.headers = {{"X-Bad", "a\r\nX-Injected: 1"}};
  EXPECT_EQ(failure_of(*factory_.shared_client(true), request).failure(), Failure::kInvalid);
  EXPECT_THAT(cloud_.http_requests(), IsEmpty());
}

TEST_F(HttpClientTest, ARequestThatGetsNoAnswerFailsWithItsKind) {
  // A real clock here: the socket time-out must run out by itself.
  HttpClientFactorySettings settings = factory_settings_for(cloud_.ca_file());
  settings.socket_timeout = 300ms;
  HttpClientFactory real_time(settings);
  const auto client = real_time.shared_client(true);

  HttpRequest slow = get("/slow");
  slow.config = real_time.build_request_config();
  cloud_.stall();
  const CloudApiException stalled = failure_of(*client, slow);
  EXPECT_EQ(stalled.failure(), Failure::kTimeout) << stalled.what();
  EXPECT_THAT(stalled.what(), HasSubstr("no data for 300 ms"));
  cloud_.recover();

  cloud_.refuse();
  const CloudApiException refused = failure_of(*client, get("/refused"));
  EXPECT_EQ(refused.failure(), Failure::kConnect) << refused.what();
  cloud_.start();

  // The platform's trust store does not know the fake cloud's CA.
  const CloudApiException untrusted = failure_of(*real_time.shared_client(false), get("/ca"));
  EXPECT_EQ(untrusted.failure(), Failure::kTls) << untrusted.what();
  for (const auto& request : cloud_.http_requests()) EXPECT_NE(request.uri, "/ca");
}

TEST_F(HttpClientTest, ACertificateForAnotherHostIsRefused) {
  test::TempDir other_dir;
  tools::FakeCloudOptions options = fake_cloud_options(other_dir.path());
  options.dns_names = {"elsewhere.example"};
  options.ip_addresses = {};
  tools::FakeCloud elsewhere(options);
  elsewhere.start();
  HttpClientFactory factory(factory_settings_for(elsewhere.ca_file()));

  HttpRequest request = get("/");
  request.url = elsewhere.base_url() + "/";  // https://localhost:port: not the certificate's name
  const CloudApiException e = failure_of(*factory.shared_client(true), request);
  EXPECT_EQ(e.failure(), Failure::kTls) << e.what();
  EXPECT_THAT(elsewhere.http_requests(), IsEmpty());
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenTheRequestAllowsThem) {
  cloud_.set_reply("/old", tools::HttpReply{302, {{"Location", "/new"}}, "moved", "Found"});
  cloud_.set_reply("/new", tools::HttpReply{200, {}, "here"});
  const auto client = factory_.shared_client(true);

  const HttpResponse kept = client->execute(get("/old"));
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.reason, "Found");
  EXPECT_EQ(kept.header("Location"), "/new");

  HttpRequest follow = get("/old");
  follow.config.max_redirects = 3;
  const HttpResponse followed = client->execute(follow);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "here");
  EXPECT_EQ(cloud_.http_requests().size(), 3u);
}

TEST_F(HttpClientTest, AnAnswerOverItsLimitFails) {
  cloud_.set_reply("/big", tools::HttpReply{200, {}, std::string(100'000, 'x')});
  HttpRequest request = get("/big");
  request.config.max_body_bytes = 99'999;
  EXPECT_EQ(failure_of(*factory_.shared_client(true), request).failure(), Failure::kTooLarge);
  request.config.max_body_bytes = 100'000;
  EXPECT_EQ(factory_.shared_client(true)->execute(request).body.size(), 100'000u);
}

TEST_F(HttpClientTest, ADownloadReplacesTheTargetOnlyWhenItIsWhole) {
  const std::string content = random_text(1u << 20);
  cloud_.set_reply("/file", tools::HttpReply{200, {}, content});
  cloud_.set_reply("/broken", tools::HttpReply{500, {}, "no file today", "Server Broke"});
  const auto client = factory_.shared_client(true);
  test::TempDir downloads;
  const auto target = downloads.path() / "data.bin";
  std::ofstream(target) << "previous";

  HttpRequest too_big = get("/file");
  too_big.config.max_body_bytes = content.size() - 1;
  EXPECT_EQ(failure_of(*client, HttpRequest(too_big)).failure(), Failure::kTooLarge);
  try {
    client->download(too_big, target);
    ADD_FAILURE() << "a download over its limit";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.failure(), Failure::kTooLarge);
  }
  EXPECT_EQ(read_file(target), "previous");

  const HttpResponse refused = client->download(get("/broken"), target);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "no file today");
  EXPECT_EQ(read_file(target), "previous");

  cloud_.stall();
  HttpClientFactorySettings settings = factory_settings_for(cloud_.ca_file());
  settings.socket_timeout = 300ms;
  HttpClientFactory real_time(settings);
  HttpRequest stalled = get("/file");
  stalled.config.socket_timeout = 300ms;
  EXPECT_THROW(real_time.shared_client(true)->download(stalled, target), CloudApiException);
  cloud_.recover();
  EXPECT_EQ(read_file(target), "previous");
  EXPECT_THAT(files_in(downloads.path()), ElementsAre(target)) << "a temporary file was left";

  EXPECT_EQ(client->download(get("/file"), target).status, 200);
  EXPECT_TRUE(read_file(target) == content);
  EXPECT_THAT(files_in(downloads.path()), ElementsAre(target));
}

TEST_F(HttpClientTest, ARequestWaitsForAFreeConnectionAtMostItsConnectionRequestTimeOut) {
  HttpClientOptions options = factory_.build_client_options(true);
  options.max_connections = 1;
  const auto client = HttpClient::create(options, clock_);
  Gate gate;
  cloud_.set_http_handler([&](const tools::RecordedRequest&) {
    gate.pass();
    return tools::HttpReply{200, {}, "late"};
  });
  HttpRequest held = get("/first");
  held.config.socket_timeout = 600'000ms;  // it sits in the gate while the test moves the clock
  auto first = std::async(std::launch::async, [&] { return client->execute(held); });
  ASSERT_TRUE(gate.await_waiting(1));

  auto second = std::async(std::launch::async, [&] { return failure_of(*client, get("/second")); });
  ASSERT_TRUE(clock_.await_waiters(1, kHttpDeadline));
  clock_.advance(29'999ms);
  ASSERT_TRUE(clock_.await_waiters(1, kHttpDeadline)) << "gave up before its time-out";
  clock_.advance(1ms);
  const CloudApiException e = second.get();
  EXPECT_EQ(e.failure(), Failure::kTimeout);
  EXPECT_THAT(e.what(), HasSubstr("no free connection within 30000 ms"));

  gate.open();
  EXPECT_EQ(first.get().body, "late");
  EXPECT_EQ(client->in_flight(), 0u);
  EXPECT_EQ(client->execute(get("/third")).body, "late");
}

TEST_F(HttpClientTest, CloseAllWhileRequestsRunLetsThemFinishAndRefusesNewOnes) {
  Gate gate;
  cloud_.set_http_handler([&](const tools::RecordedRequest&) {
    gate.pass();
    return tools::HttpReply{200, {}, "finished"};
  });
  std::vector<std::future<HttpResponse>> running;
  for (int i = 0; i < 3; ++i) {
    running.push_back(std::async(std::launch::async, [&, i] {
      return factory_.shared_client(i % 2 == 0)->execute(get("/running"));
    }));
  }
  // The platform variant cannot verify the fake cloud: only the two own-TLS requests arrive.
  ASSERT_TRUE(gate.await_waiting(2));
  factory_.close_all();
  EXPECT_THROW(factory_.shared_client(true), CloudApiException);
  gate.open();
  EXPECT_EQ(running[0].get().body, "finished");
  EXPECT_THROW(running[1].get(), CloudApiException);
  EXPECT_EQ(running[2].get().body, "finished");
}

TEST_F(HttpClientTest, ManyThreadsShareOnePooledClient) {
  cloud_.set_http_handler([](const tools::RecordedRequest& r) {
    return tools::HttpReply{200, {}, r.uri};
  });
  const auto client = factory_.shared_client(true);
  std::vector<std::future<void>> threads;
  for (int t = 0; t < 6; ++t) {
    threads.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        EXPECT_EQ(client->execute(get(path)).body, path);
      }
    }));
  }
  for (auto& thread : threads) thread.get();
  EXPECT_EQ(cloud_.http_requests().size(), 30u);
  EXPECT_EQ(client->in_flight(), 0u);
}

TEST(HttpClientLogTest, LoggedAddressesLoseUserInformationQueryAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://host/path?token=1", "https://host/path"},
      {"https://user:secret@host:8443/p#x", "https://host:8443/p"},
      {"https://user:secret@host", "https://host"},
      {"https://host/a@b", "https://host/a@b"},
      {"not an address?x", "not an address"},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(HttpClient::loggable_url(url), logged) << url;
}

TEST_F(HttpClientTest, ALongTransferLogsItsProgress) {
  LogRecorder log({"cloud.http"}, Poco::Message::PRIO_INFORMATION);
  Gate gate;
  cloud_.set_http_handler([&](const tools::RecordedRequest&) {
    gate.pass();
    return tools::HttpReply{200, {}, "done"};
  });
  const auto client = factory_.shared_client(true);
  auto running = std::async(std::launch::async, [&] { return client->execute(get("/long?x=1")); });
  ASSERT_TRUE(gate.await_waiting(1));
  EXPECT_THAT(log.texts(), IsEmpty());
  clock_.advance(6'000ms);
  EXPECT_TRUE(log.await("GET " + cloud_.base_url() + "/long: running for 6 s"));
  gate.open();
  EXPECT_EQ(running.get().body, "done");
}

}  // namespace
}  // namespace pacenet::cloud

namespace pacenet::cloud {
namespace {

// What the server's header lines are taken for: only a real status line starts a new answer, and
// no code can overflow the status.
TEST(HttpStatusLineTest, OnlyAThreeDigitCodeAfterTheVersionMakesAStatusLine) {
  struct Case {
    const char* line;
    std::optional<int> status;
    const char* reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200, "OK"},
      {"HTTP/2 404\r\n", 404, ""},
      {"HTTP/1.1 503 Service Unavailable\r\n", 503, "Service Unavailable"},
      {"HTTP/1.1 99999999999: Huge\r\n", std::nullopt, ""},
      {"HTTP/1.1 404: x\r\n", std::nullopt, ""},
      {"HTTP/1.1: header\r\n", std::nullopt, ""},
      {"HTTP/1.1 20 Short\r\n", std::nullopt, ""},
      {"HTTP/1.1 2000 Long\r\n", std::nullopt, ""},
      {"HTTP/1.1\r\n", std::nullopt, ""},
      {"Content-Type: text/plain\r\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = HttpClient::parse_status_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.status.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->status, *c.status);
    EXPECT_EQ(parsed->reason, c.reason);
  }
}

}  // namespace
}  // namespace pacenet::cloud
