/*
 * Drives the /push endpoint of a running web server with a real WebSocket client on loopback, and
 * checks who may upgrade, which STOMP frames come back and which close code ends a connection. The
 * fixture starts the server on a ManualClock and logs a viewer in; tests then open connections
 * with that session's cookie. Push periods and heart-beats move only when a test steps the clock,
 * while socket receives have a real time limit of 10 s. A test that steps the clock therefore
 * first has to be sure that the server has got as far as the step assumes.
 */
#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/log_buffer.h"
#include "operator/stomp_frame.h"
#include "operator/web_push_service.h"
#include "operator/web_security_filter.h"
#include "operator/web_server_launcher.h"
#include "web_test_client.h"

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Poco::Net::WebSocket;

// A browser-like push client: WebSocket upgrade with the session cookie and an Origin.
class PushClient {
 public:
  // Without an origin the client names the server's own address, which is the one the server
  // accepts. A refused upgrade throws out of the constructor, so a PushClient that exists has
  // completed its handshake.
  PushClient(std::uint16_t port, const std::string& cookie, std::optional<std::string> origin = {},
             const std::string& subprotocols = "")
      : session_("127.0.0.1", port) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/push",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::NameValueCollection cookies;
    cookies.add(WebSecurityFilter::kCookieName, cookie);
    request.setCookies(cookies);
    request.set("Origin", origin.value_or("http://127.0.0.1:" + std::to_string(port)));
    if (!subprotocols.empty()) request.set("Sec-WebSocket-Protocol", subprotocols);
    // The handshake happens here and fills response_, which is how response() can show the
    // subprotocol the server chose.
    socket_.emplace(session_, request, response_);
    // A server that never answers ends in an exception after 10 s instead of a hung test.
    socket_->setReceiveTimeout(Poco::Timespan(10, 0));
  }

  const Poco::Net::HTTPResponse& response() const { return response_; }
  // Whether a frame has begun to arrive within `timeout`.
  bool readable(std::chrono::milliseconds timeout) {
    // Poco::Timespan counts in microseconds, so 100 ms becomes 100 * 1000 = 100'000.
    return socket_->poll(Poco::Timespan(timeout.count() * 1000), Poco::Net::Socket::SELECT_READ);
  }

  void send_text(const std::string& text, int flags = WebSocket::FRAME_TEXT) {
    socket_->sendFrame(text.data(), static_cast<int>(text.size()), flags);
  }
  // The next frame's payload and flags; flags 0 and an empty payload mean closed.
  std::pair<std::string, int> receive() {
    // Poco appends the payload and grows the buffer as needed, so it starts empty and no frame is
    // cut to a fixed size.
    Poco::Buffer<char> buffer(0);
    int flags = 0;
    const int n = socket_->receiveFrame(buffer, flags);
    return {std::string(buffer.begin(), static_cast<std::size_t>(n)), flags};
  }
  // The next STOMP frame, skipping heart-beats; none once the server closed.
  std::optional<StompFrame> next_frame() {
    for (;;) {
      const auto [text, flags] = receive();
      const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
      if (flags == 0 || opcode == WebSocket::FRAME_OP_CLOSE) return std::nullopt;
      if (opcode != WebSocket::FRAME_OP_TEXT) continue;
      // A heart-beat is a text frame holding only a line end. The parser yields no frame for it
      // and the loop reads on.
      if (auto frame = parse_stomp_frame(text)) return frame;
    }
  }
  // Whether the server ends the connection (a close frame or end of stream) before any STOMP
  // frame other than ERROR.
  bool ends() {
    try {
      for (;;) {
        auto frame = next_frame();
        if (!frame) return true;
        // An ERROR frame announces the end, so reading goes on to the close itself. Another
        // command, such as MESSAGE, shows that the server is still serving this connection.
        if (frame->command != "ERROR") return false;
      }
    } catch (const Poco::Exception&) {
      return true;  // reset
    }
  }
  // The status code of the server's close frame, read past any other frames; none when the
  // connection ended without one.
  std::optional<int> close_code() {
    try {
      for (;;) {
        const auto [text, flags] = receive();
        if (flags == 0) return std::nullopt;
        if ((flags & WebSocket::FRAME_OP_BITMASK) != WebSocket::FRAME_OP_CLOSE) continue;
        // A close frame may come without a code. The code is the first two bytes of the payload,
        // so a shorter one has none.
        if (text.size() < 2) return std::nullopt;
        // The code is sent high byte first: the bytes 0x03 0xEA give 3 << 8 | 234 = 1002. The
        // casts are needed because plain char may be signed, and 0xEA would then turn negative and
        // spoil the high bits.
        return static_cast<unsigned char>(text[0]) << 8 | static_cast<unsigned char>(text[1]);
      }
    } catch (const Poco::Exception&) {
      return std::nullopt;
    }
  }
  // The two heart-beat numbers are the milliseconds at which this client can send and at which it
  // wants to receive. With "0,0" neither side owes a heart-beat, so a test may step the clock
  // without losing the connection.
  void connect(const std::string& heartbeat = "0,0") {
    // A STOMP frame ends in a NUL. The s suffix keeps it in the string; a plain literal would be
    // cut off just before it.
    send_text("CONNECT\naccept-version:1.2\nhost:relay\nheart-beat:" + heartbeat + "\n\n\0"s);
    const auto connected = next_frame();
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->command, "CONNECTED");
  }
  // Asking for a receipt makes this call wait until the server has handled the subscription, so a
  // message published afterwards cannot be missed. The receipt has to be the very next frame:
  // subscribe before stepping the clock, or a MESSAGE for an earlier subscription could come in
  // its place.
  void subscribe(const std::string& id, const std::string& destination) {
    send_text("SUBSCRIBE\nid:" + id + "\ndestination:" + destination + "\nreceipt:r-" + id +
              "\n\n\0"s);
    const auto receipt = next_frame();
    ASSERT_TRUE(receipt);
    ASSERT_EQ(receipt->command, "RECEIPT");
  }

 private:
  Poco::Net::HTTPClientSession session_;
  Poco::Net::HTTPResponse response_;
  std::optional<WebSocket> socket_;
};

// The HTTP status of an upgrade attempt that the server refuses.
int refused_upgrade(std::uint16_t port, const std::string& cookie,
                    std::optional<std::string> origin) {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/push",
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  // An empty cookie sends no Cookie header at all, and a missing origin below sends no Origin
  // header. These are cases of their own, different from a wrong value.
  if (!cookie.empty()) {
    Poco::Net::NameValueCollection cookies;
    cookies.add(WebSecurityFilter::kCookieName, cookie);
    request.setCookies(cookies);
  }
  if (origin) request.set("Origin", *origin);
  Poco::Net::HTTPResponse response;
  try {
    WebSocket socket(session, request, response);
    // Reached only when the upgrade went through. Returning 101 lets the caller's comparison fail
    // with a readable number.
    return 101;
  } catch (const Poco::Net::WebSocketException&) {
    // Poco throws for an answer other than 101, but has read the response by then, so its status
    // can still be asked for.
    return response.getStatus();
  }
}

// Gives each test its own server, session and clock. Members are destroyed in reverse order, so
// clock_ stands before launcher_ in order to outlive the server threads that wait on it.
class WebPushTest : public testing::Test {
 protected:
  void SetUp() override {
    WebServerParts parts;
    parts.credentials = test::web_test_users();
    launcher_ = std::make_unique<WebServerLauncher>(test::web_test_settings(), parts, clock_);
    launcher_->start();
    client_ = std::make_unique<test::WebTestClient>(launcher_->port());
    ASSERT_EQ(client_->login("viewer", test::kViewerPassword).status, 302);
  }

  std::uint16_t port() const { return launcher_->port(); }
  WebPushService& push() { return *launcher_->push(); }
  // Runs one period of the publisher on the manual clock.
  void next_period() {
    // The clock may only step once a server thread is waiting on it. A step taken earlier would be
    // over before the wait began, and the period would then never end.
    ASSERT_TRUE(clock_.await_waiters(1, 10s));
    clock_.advance(1'000ms);
  }

  runtime::ManualClock clock_;
  std::unique_ptr<WebServerLauncher> launcher_;
  std::unique_ptr<test::WebTestClient> client_;
};

TEST_F(WebPushTest, UpgradesWithoutLoginOrFromAnotherOriginAreRefused) {
  const std::string self = "http://127.0.0.1:" + std::to_string(port());
  struct Case {
    std::string name;
    std::string cookie;
    std::optional<std::string> origin;
    int status;
  };
  // Each row has one thing wrong: the session rows come with a good origin and the origin rows
  // with a good cookie. The status thus tells which check refused, 401 for the session and 403 for
  // the origin. A missing Origin is refused like a foreign one.
  const std::vector<Case> cases{
      {"no session", "", self, 401},
      {"unknown session", std::string(64, 'f'), self, 401},
      {"foreign origin", client_->cookie(), "http://evil.example", 403},
      {"other port", client_->cookie(), "http://127.0.0.1:1", 403},
      {"no origin", client_->cookie(), std::nullopt, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused_upgrade(port(), c.cookie, c.origin), c.status);
  }
  // None of the refused attempts may be left counted as a connection.
  EXPECT_EQ(push().connection_count(), 0u);
}

TEST_F(WebPushTest, TheStompSubprotocolIsChosenWhenOfferedAndOtherVersionsAreRefused) {
  // Browser clients offer their versions and drop a socket whose answer names none of them.
  PushClient browser(port(), client_->cookie(), std::nullopt, "v10.stomp, v11.stomp, v12.stomp");
  // The version counts, not the place in the list: v12.stomp is offered last and still chosen.
  EXPECT_EQ(browser.response().get("Sec-WebSocket-Protocol", ""), "v12.stomp");
  browser.connect();

  // This request is built by hand because the response is needed after the failed handshake, and a
  // PushClient whose constructor throws cannot hand it out. Cookie and origin are good, so the 400
  // is due to the offered versions alone.
  Poco::Net::HTTPClientSession session("127.0.0.1", port());
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/push",
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  Poco::Net::NameValueCollection cookies;
  cookies.add(WebSecurityFilter::kCookieName, client_->cookie());
  request.setCookies(cookies);
  request.set("Origin", "http://127.0.0.1:" + std::to_string(port()));
  request.set("Sec-WebSocket-Protocol", "v10.stomp, v11.stomp");
  Poco::Net::HTTPResponse response;
  EXPECT_THROW(WebSocket(session, request, response), Poco::Net::WebSocketException);
  EXPECT_EQ(response.getStatus(), 400);
}

TEST_F(WebPushTest, TheStatusIsPushedEveryPeriodAndOnRequest) {
  PushClient browser(port(), client_->cookie());
  browser.connect();
  browser.subscribe("s", WebPushService::kStatusTopic);
  next_period();
  auto message = browser.next_frame();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->command, "MESSAGE");
  EXPECT_EQ(message->header("subscription"), "s");
  // The fixture passes no store to the server, so the count is null, which is not the same as a
  // count of 0.
  EXPECT_TRUE(nlohmann::json::parse(message->body)["record_count"].is_null()) << message->body;

  // The manual clock stands still from here on, so no period can end and the next message must be
  // the answer to this SEND.
  browser.send_text("SEND\ndestination:/app/status\n\n\0"s);
  message = browser.next_frame();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->header("destination"), WebPushService::kStatusTopic);
}

TEST_F(WebPushTest, TheConnectionsLogLinesNameItsNumberAndPeer) {
  Poco::AutoPtr<app::LogBuffer> buffer(new app::LogBuffer(100));
  buffer->attach_to_root();
  {
    PushClient browser(port(), client_->cookie());
    browser.connect();
    browser.send_text("DISCONNECT\n\n\0"s);
    EXPECT_TRUE(browser.ends());
    // The closing line is written by the server, not by this thread. Waiting until the connection
    // is no longer counted gives it time to get into the buffer before the buffer is detached.
    ASSERT_TRUE(push().await_connections(0, 10s));
  }
  buffer->detach_from_root();
  std::vector<std::string> lines;
  for (const auto& event : buffer->copy_events()) {
    if (event.source == "ops.web.push") lines.push_back(event.text);
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], testing::MatchesRegex("browser push connection [0-9]+ opened from "
                                              "127\\.0\\.0\\.1:[0-9]+"));
  // The words before the number are 24 characters long, so the number starts at index 24. For
  // connection 7 the next space is at 25, and 25 - 24 = 1 character is taken.
  const std::string number = lines[0].substr(24, lines[0].find(' ', 24) - 24);
  EXPECT_EQ(lines[1], "browser push connection " + number + " ended by its frames");
  EXPECT_EQ(lines[2], "browser push connection " + number + " closed");
}

TEST_F(WebPushTest, PingsAreAnsweredWithTheirPayload) {
  PushClient browser(port(), client_->cookie());
  // No CONNECT has been sent: a ping belongs to WebSocket itself and is answered whatever the
  // state of the STOMP session.
  browser.send_text("are you there",
                    static_cast<int>(WebSocket::FRAME_FLAG_FIN) | WebSocket::FRAME_OP_PING);
  const auto [payload, flags] = browser.receive();
  EXPECT_EQ(flags & WebSocket::FRAME_OP_BITMASK, WebSocket::FRAME_OP_PONG);
  EXPECT_EQ(payload, "are you there");
}

TEST_F(WebPushTest, MalformedOrUnacceptedFramesEndTheConnectionWithTheirCloseCode) {
  constexpr int kProtocolError = 1002;
  constexpr int kTooBig = 1009;
  constexpr int kPing = WebSocket::FRAME_OP_PING;
  struct Case {
    std::string name;
    std::string payload;
    int flags;
    int code;
  };
  // FRAME_TEXT is the text opcode with the FIN bit, so the bare FRAME_OP_TEXT opens a fragmented
  // message. A control frame may carry at most 125 bytes, which makes 126 the smallest oversized
  // ping. STOMP 1.2 has no escape \t in a header, and a frame has to end in a NUL.
  const std::vector<Case> cases{
      {"garbage", "\x01\x02garbage", WebSocket::FRAME_TEXT, kProtocolError},
      {"no NUL", "CONNECT\naccept-version:1.2\n\n", WebSocket::FRAME_TEXT, kProtocolError},
      {"undefined escape", "SEND\ndestination:/app/x\nbad:esc\\t\n\n\0"s, WebSocket::FRAME_TEXT,
       kProtocolError},
      {"binary", "CONNECT\n\n\0"s, WebSocket::FRAME_BINARY, kProtocolError},
      {"fragment", "CONNECT\n", WebSocket::FRAME_OP_TEXT, kProtocolError},  // FIN missing
      {"fragmented ping", "ping", kPing, kProtocolError},                   // FIN missing
      {"oversized ping", std::string(126, 'p'), WebSocket::FRAME_FLAG_FIN | kPing, kProtocolError},
      {"too large", std::string(70'000, 'A'), WebSocket::FRAME_TEXT, kTooBig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PushClient browser(port(), client_->cookie());
    // Waits until this connection is counted. Otherwise the 0 left by the row before could satisfy
    // the last check of this row before the server had even noticed the new connection.
    ASSERT_TRUE(push().await_connections(1, 10s));
    browser.send_text(c.payload, c.flags);
    EXPECT_EQ(browser.close_code(), c.code);
    EXPECT_TRUE(push().await_connections(0, 10s));
  }
  // The server goes on serving.
  PushClient browser(port(), client_->cookie());
  browser.connect();
}

TEST_F(WebPushTest, AClientThatSendsNoHeartBeatIsDropped) {
  PushClient browser(port(), client_->cookie());
  browser.connect("1000,0");  // it promises a heart-beat at least every 10 s (our side's wish)
  ASSERT_TRUE(push().await_connections(1, 10s));
  // The interval is the larger of the two sides' values, here 10'000 ms. The step goes 1 ms past
  // twice that, with nothing sent meanwhile.
  clock_.advance(20'001ms);
  EXPECT_TRUE(browser.ends());
  EXPECT_TRUE(push().await_connections(0, 10s));
}

TEST_F(WebPushTest, HeartBeatsAreSentWhenTheClientAsksForThem) {
  PushClient browser(port(), client_->cookie());
  browser.connect("0,10000");
  // Step the clock one period at a time until the heart-beat comes; it must not come before
  // 10 s of clock time.
  int seconds = 0;
  bool heard = false;
  while (!heard && seconds < 30) {
    // As in next_period(), the step has to wait for the server's thread; otherwise seconds would
    // count steps that the server never saw.
    ASSERT_TRUE(clock_.await_waiters(1, 10s));
    clock_.advance(1'000ms);
    ++seconds;
    // This wait is in real time. On a slow machine the heart-beat may be seen a step late, which
    // is why the check below sets only a lower bound.
    heard = browser.readable(100ms);
  }
  ASSERT_TRUE(heard);
  EXPECT_GE(seconds, 10);
  const auto [payload, flags] = browser.receive();
  EXPECT_EQ(flags & WebSocket::FRAME_OP_BITMASK, WebSocket::FRAME_OP_TEXT);
  EXPECT_EQ(payload, "\n");
}

TEST_F(WebPushTest, LogoutStopAndTheConnectionLimitEndOrRefuseConnections) {
  PushClient first(port(), client_->cookie());
  first.connect();
  // The second browser has a session of its own, so that the viewer's logout can be seen to end
  // the first connection and leave this one.
  test::WebTestClient other(port());
  ASSERT_EQ(other.login("operator", test::kOperatorPassword).status, 302);
  PushClient second(port(), other.cookie());
  second.connect();
  ASSERT_TRUE(push().await_connections(2, 10s));
  // The limit in the test settings is 2.
  EXPECT_EQ(refused_upgrade(port(), other.cookie(), "http://127.0.0.1:" + std::to_string(port())),
            503);

  ASSERT_EQ(client_->post_form("/logout", {{"_csrf", client_->csrf("/")}}).status, 302);
  EXPECT_TRUE(first.ends());
  EXPECT_TRUE(push().await_connections(1, 10s));

  launcher_->stop();
  EXPECT_TRUE(second.ends());
}

}  // namespace
}  // namespace pacenet::ops
