// Clients that send their request head slowly or not at all, on a ManualClock for the deadline:
// they hold no request thread, are closed when their time is up or room is needed, and the
// places kept for logged-in users stay theirs.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "operator/web_security_filter.h"
#include "operator/web_server_launcher.h"
#include "web_test_client.h"

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;

// A connection that has sent part of a request head and then nothing.
class SlowClient {
 public:
  explicit SlowClient(std::uint16_t port) : socket_(Poco::Net::SocketAddress("127.0.0.1", port)) {
    socket_.setReceiveTimeout(Poco::Timespan(10, 0));
    const std::string part = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    socket_.sendBytes(part.data(), static_cast<int>(part.size()));
  }
  // Whether the server closes the connection (within the receive time-out) without an answer.
  bool closed_by_server() {
    char byte = 0;
    try {
      return socket_.receiveBytes(&byte, 1) == 0;
    } catch (const Poco::TimeoutException&) {
      return false;
    } catch (const Poco::Exception&) {
      return true;  // reset
    }
  }
  // Sends the rest of the head and returns the status line of the answer.
  std::string finish() {
    const std::string rest = "1\r\n\r\n";
    socket_.sendBytes(rest.data(), static_cast<int>(rest.size()));
    std::string answer;
    char buffer[256];
    while (answer.find("\r\n") == std::string::npos) {
      const int n = socket_.receiveBytes(buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer.substr(0, answer.find("\r\n"));
  }

 private:
  Poco::Net::StreamSocket socket_;
};

class WebSlowClientTest : public testing::Test {
 protected:
  void start(WebServerSettings settings) {
    WebServerParts parts;
    parts.credentials = test::web_test_users();
    launcher_ = std::make_unique<WebServerLauncher>(settings, parts, clock_);
    launcher_->start();
    user_ = std::make_unique<test::WebTestClient>(launcher_->port());
    ASSERT_EQ(user_->login("operator", test::kOperatorPassword).status, 302);
  }
  std::uint16_t port() const { return launcher_->port(); }

  runtime::ManualClock clock_;
  std::unique_ptr<WebServerLauncher> launcher_;
  std::unique_ptr<test::WebTestClient> user_;
};

TEST_F(WebSlowClientTest, AFloodOfSlowHeadsHoldsNoThreadAndTheOperatorIsServed) {
  start(test::web_test_settings());  // 6 request threads
  std::vector<std::unique_ptr<SlowClient>> flood;
  for (int i = 0; i < 200; ++i) flood.push_back(std::make_unique<SlowClient>(port()));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(user_->get("/api/status").status, 200) << i;
  }
  test::WebTestClient anonymous(port());
  EXPECT_EQ(anonymous.get("/login").status, 200) << "a new visitor gets in too";
  // A slow head that comes whole in time is served like any other.
  EXPECT_EQ(flood.front()->finish(), "HTTP/1.1 302 Found");
}

TEST_F(WebSlowClientTest, AHeadNotWholeByItsDeadlineIsClosedAndAFullWaitingRoomDropsTheOldest) {
  WebServerSettings settings = test::web_test_settings();
  settings.head_timeout = 10s;
  settings.max_waiting_connections = 3;
  start(settings);
  SlowClient first(port());
  // The gate takes connections in the order they came: once a later one is answered, first is
  // in the waiting room with its deadline counted from clock time 0.
  EXPECT_EQ(test::WebTestClient(port()).get("/login").status, 200);
  clock_.advance(5s);
  SlowClient second(port());
  SlowClient third(port());
  SlowClient fourth(port());  // the room holds three: the one that waited longest goes
  EXPECT_TRUE(first.closed_by_server());
  clock_.advance(5s);  // the deadline of second, third and fourth is 5 s away
  EXPECT_EQ(second.finish(), "HTTP/1.1 302 Found");
  clock_.advance(5s);
  EXPECT_TRUE(third.closed_by_server());
  EXPECT_TRUE(fourth.closed_by_server());
  EXPECT_EQ(user_->get("/api/status").status, 200);
}

// Push connections of a logged-in user hold request threads; with the places that are left
// kept for logged-in users, an anonymous request waits while the user's own are served.
TEST_F(WebSlowClientTest, ThePlacesKeptForLoggedInUsersAreNotGivenToAnonymousRequests) {
  WebServerSettings settings = test::web_test_settings();
  settings.threads = 3;
  settings.queue = 1;
  settings.reserved_places = 2;
  settings.push_max_connections = 2;
  start(settings);
  const auto push = [&] {
    Poco::Net::HTTPClientSession session("127.0.0.1", port());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/push",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::NameValueCollection cookies;
    cookies.add(WebSecurityFilter::kCookieName, user_->cookie());
    request.setCookies(cookies);
    request.set("Origin", "http://127.0.0.1:" + std::to_string(port()));
    Poco::Net::HTTPResponse response;
    return std::make_unique<Poco::Net::WebSocket>(session, request, response);
  };
  auto first = push();
  auto second = push();
  ASSERT_TRUE(launcher_->push()->await_connections(2, 10s));

  // Two of the four places are taken: what is left is kept.
  SlowClient anonymous(port());
  auto answer = std::async(std::launch::async, [&] { return anonymous.finish(); });
  EXPECT_EQ(user_->get("/api/status").status, 200);
  EXPECT_EQ(user_->get("/api/status").status, 200);
  EXPECT_NE(answer.wait_for(0s), std::future_status::ready) << "the anonymous request went ahead";
  // A push connection ends: there is room beyond the kept places again.
  first->shutdown();
  first.reset();
  EXPECT_EQ(answer.get(), "HTTP/1.1 302 Found");
  second->shutdown();
}

}  // namespace
}  // namespace pacenet::ops
