/*
 * Exercises the STOMP frame codec alone, then a session that takes a client's text frames and
 * answers with serialized ones. In the codec tests a good text gives a frame, bare line ends give
 * nullopt and a malformed text throws StompFrameError. The session tests read replies back with
 * the same parser, so a codec fault can show up there as well. Frame literals carry the s suffix
 * because the closing NUL belongs to the text, and a plain C string would end before it.
 */
#include "operator/stomp_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operator/stomp_session.h"

namespace pacenet::ops {
namespace {

using namespace std::string_literals;

TEST(StompFrameTest, ParsesWhatAStandardClientSends) {
  const auto frame = parse_stomp_frame(
      "SUBSCRIBE\r\nid:sub-0\ndestination:/topic/status\nweird:a\\cb\\\\c\\nd\nid:second\n\n\0\n"s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->command, "SUBSCRIBE");
  EXPECT_EQ(frame->header("id"), "sub-0");  // the first of a repeated header counts
  EXPECT_EQ(frame->header("weird"), "a:b\\c\nd");
  EXPECT_EQ(frame->header("missing"), std::nullopt);
  EXPECT_TRUE(frame->body.empty());
}

TEST(StompFrameTest, ABodyMayHoldNulWhenItsLengthIsGiven) {
  // The length 3 covers a, NUL and b, and the NUL after them is the terminator. Without the header
  // the body would end at the first NUL and b would be refused as data after the frame.
  const auto frame = parse_stomp_frame("SEND\ndestination:/app/x\ncontent-length:3\n\na\0b\0"s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->body, "a\0b"s);
}

TEST(StompFrameTest, EndOfLinesAloneAreAHeartBeat) {
  for (const std::string& text : {"\n"s, "\r\n"s, "\n\n\n"s, ""s}) {
    EXPECT_EQ(parse_stomp_frame(text), std::nullopt);
  }
}

TEST(StompFrameTest, SerializedFramesParseBack) {
  StompFrame frame{"MESSAGE", {}, "{\"a\":1}"};
  // The colon and the line feed have to leave escaped, or the line feed would split the header in
  // two. The length is 7 because {"a":1} is seven bytes, and the parser expects the NUL right
  // after that many.
  frame.add("destination", "/topic/x:y\nz").add("content-length", "7");
  const auto back = parse_stomp_frame(frame.serialize());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->header("destination"), "/topic/x:y\nz");
  EXPECT_EQ(back->body, frame.body);
  // A carriage return in a value goes out escaped and comes back.
  StompFrame receipt{"RECEIPT", {{"receipt-id", "a\rb"}}, ""};
  const auto receipt_back = parse_stomp_frame(receipt.serialize());
  ASSERT_TRUE(receipt_back);
  EXPECT_EQ(receipt_back->header("receipt-id"), "a\rb");
  // CONNECTED headers are sent as they are, for old clients.
  StompFrame connected{"CONNECTED", {{"version", "1.2"}}, ""};
  EXPECT_EQ(connected.serialize(), "CONNECTED\nversion:1.2\n\n\0"s);
}

TEST(StompFrameTest, MalformedFramesAreRefusedWithAReason) {
  // Lowered so that short texts cross them: four headers against three, a line of over 200 bytes
  // against 100, and 1,001 bytes against 1,000.
  StompLimits limits;
  limits.max_frame_bytes = 1'000;
  limits.max_headers = 3;
  limits.max_header_line_bytes = 100;
  struct Case {
    std::string text;
    std::string reason;
  };
  // With abc as the body, length 2 finds c where the NUL should be, while length 10 runs past the
  // end. A length too big for 64 bits is reported like one that is not a number. The last text is
  // nothing but line feeds, so the size check has to come before the heart-beat check, which would
  // otherwise return nullopt.
  const std::vector<Case> cases{
      {"connect\n\n\0"s, "bad command"},
      {"CONN3CT\n\n\0"s, "bad command"},
      {"SEND"s, "ends inside its headers"},
      {"SEND\ndestination:/app/x\n"s, "ends inside its headers"},
      {"SEND\nno colon here\n\n\0"s, "without a name"},
      {"SEND\n:value\n\n\0"s, "without a name"},
      {"SEND\nbad:esc\\t\n\n\0"s, "undefined escape"},
      {"SEND\nbare:a\rb\n\n\0"s, "carriage return"},
      // Not escaped in CONNECT, so it would come back as the line end.
      {"CONNECT\naccept-version:1.2\r\r\n\n\0"s, "carriage return"},
      {"SEND\nbad:end\\\n\n\0"s, "lone backslash"},
      {"SEND\na:1\nb:2\nc:3\nd:4\n\n\0"s, "too many headers"},
      {"SEND\nlong:" + std::string(200, 'x') + "\n\n\0"s, "too long"},
      {"SEND\ncontent-length:x1\n\nabc\0"s, "not a number"},
      {"SEND\ncontent-length:-1\n\nabc\0"s, "not a number"},
      {"SEND\ncontent-length:99999999999999999999999\n\nabc\0"s, "not a number"},
      {"SEND\ncontent-length:10\n\nabc\0"s, "shorter than"},
      {"SEND\ncontent-length:2\n\nabc\0"s, "not followed by NUL"},
      {"SEND\n\nno terminator"s, "not ended by NUL"},
      {"SEND\n\nbody\0trailing"s, "after the frame"},
      {std::string(1'001, '\n'), "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      parse_stomp_frame(c.text, limits);
      ADD_FAILURE() << "accepted";
    } catch (const StompFrameError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

// One STOMP session fed frames as a client would send them.
class StompSessionTest : public testing::Test {
 protected:
  // The handler returns a reason to refuse a SEND, or nullopt to accept it. It writes to sent_,
  // which is built after session_, so it may run only once construction is over, as it does from
  // on_text.
  StompSessionTest()
      : session_("push-1", settings(),
                 [this](const std::string& destination,
                        const std::string& body) -> std::optional<std::string> {
                   sent_.push_back(destination + " " + body);
                   if (body == "refuse") return "refused";
                   return std::nullopt;
                 }) {}

  // Static, since the constructor calls it before the members exist. The two heart-beat values
  // differ so that swapping the directions would show.
  static StompSessionSettings settings() {
    StompSessionSettings s;
    s.heartbeat_send_ms = 10'000;
    s.heartbeat_receive_ms = 5'000;
    s.max_subscriptions = 2;
    return s;
  }

  // The frames of a reply, parsed.
  static std::vector<StompFrame> frames(const StompSession::Reply& reply) {
    std::vector<StompFrame> out;
    // The dereference needs a real frame in each reply text, as a bare line end would parse to
    // nullopt.
    for (const auto& text : reply.frames) out.push_back(*parse_stomp_frame(text));
    return out;
  }

  // Has to come before SUBSCRIBE or SEND, which are refused on a session that is not connected.
  // The default "0,0" turns heart-beats off both ways.
  StompSession::Reply connect(const std::string& heartbeat = "0,0") {
    return session_.on_text(
        "CONNECT\naccept-version:1.0,1.1,1.2\nhost:relay\nheart-beat:" + heartbeat + "\n\n\0"s);
  }

  StompSession session_;
  std::vector<std::string> sent_;
};

TEST_F(StompSessionTest, ConnectAgreesOnVersionAndHeartBeats) {
  // Our side offers 10,000 to send and 5,000 to receive. For "1000,20000" we send every max(10000,
  // 20000) = 20,000 and expect theirs every max(5000, 1000) = 5,000. A zero from the client
  // switches that direction off instead of entering the maximum, so "0,1" gives 10,000 and 0.
  struct Case {
    std::string client;
    std::int64_t send;
    std::int64_t receive;
  };
  // client "cx,cy": it sends every cx, wants ours every cy; each side takes the larger.
  const std::vector<Case> cases{{"0,0", 0, 0},
                                {"10000,10000", 10'000, 10'000},
                                {"1000,20000", 20'000, 5'000},
                                {"0,1", 10'000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    // A new session for each case, because a second connect on the same one is refused.
    StompSession session("s", settings());
    const auto reply =
        session.on_text("STOMP\naccept-version:1.2\nheart-beat:" + c.client + "\n\n\0"s);
    ASSERT_EQ(reply.frames.size(), 1u);
    const auto connected = *parse_stomp_frame(reply.frames[0]);
    EXPECT_EQ(connected.command, "CONNECTED");
    EXPECT_EQ(connected.header("version"), "1.2");
    // The header announces our own settings, not the agreed intervals, so it is the same for each
    // case.
    EXPECT_EQ(connected.header("heart-beat"), "10000,5000");
    EXPECT_FALSE(reply.close);
    EXPECT_EQ(session.send_interval_ms(), c.send);
    EXPECT_EQ(session.receive_interval_ms(), c.receive);
  }
}

TEST_F(StompSessionTest, SubscribersGetMessagesUntilTheyUnsubscribe) {
  connect();
  const auto receipt =
      frames(session_.on_text("SUBSCRIBE\nid:0\ndestination:/topic/status\nreceipt:r1\n\n\0"s));
  ASSERT_EQ(receipt.size(), 1u);
  EXPECT_EQ(receipt[0].command, "RECEIPT");
  EXPECT_EQ(receipt[0].header("receipt-id"), "r1");
  EXPECT_TRUE(session_.subscribed_to("/topic/status"));

  // The subscription header repeats the id given in SUBSCRIBE, which is how a client matches a
  // message to its subscription.
  const auto messages = session_.messages_for("/topic/status", "{\"x\":1}");
  ASSERT_EQ(messages.size(), 1u);
  const auto message = *parse_stomp_frame(messages[0]);
  EXPECT_EQ(message.command, "MESSAGE");
  EXPECT_EQ(message.header("subscription"), "0");
  EXPECT_EQ(message.header("destination"), "/topic/status");
  EXPECT_EQ(message.header("content-length"), "7");
  EXPECT_EQ(message.body, "{\"x\":1}");
  EXPECT_TRUE(session_.messages_for("/topic/log", "[]").empty());

  session_.on_text("UNSUBSCRIBE\nid:0\n\n\0"s);
  EXPECT_TRUE(session_.messages_for("/topic/status", "{}").empty());
}

TEST_F(StompSessionTest, SendReachesTheHandlerAndDisconnectEndsWithAReceipt) {
  connect();
  // The handler runs inside on_text, so sent_ is already filled on the next line. Without a
  // receipt header an accepted SEND is answered with nothing.
  EXPECT_TRUE(session_.on_text("SEND\ndestination:/app/status\n\nnow\0"s).frames.empty());
  EXPECT_EQ(sent_, std::vector<std::string>{"/app/status now"});
  EXPECT_TRUE(session_.on_text("\n"s).frames.empty());  // a heart-beat
  const auto reply = session_.on_text("DISCONNECT\nreceipt:bye\n\n\0"s);
  EXPECT_TRUE(reply.close);
  ASSERT_EQ(frames(reply).size(), 1u);
  EXPECT_EQ(frames(reply)[0].header("receipt-id"), "bye");
  EXPECT_FALSE(session_.connected());
}

TEST_F(StompSessionTest, RefusedFramesGetAnErrorAndCloseTheConnection) {
  struct Case {
    std::string name;
    bool connect_first;
    std::vector<std::string> before;
    std::string frame;
    std::string message;
  };
  // Each refusal must come from the rule it names. The repeated id asks for another topic, so only
  // the id clashes; the third subscription uses a fresh id, so only the limit of two stops it.
  const std::vector<Case> cases{
      {"before connect",
       false,
       {},
       "SUBSCRIBE\nid:0\ndestination:/topic/status\n\n\0"s,
       "CONNECT first"},
      {"old version only", false, {}, "CONNECT\naccept-version:1.0,1.1\n\n\0"s, "version is 1.2"},
      {"bad heart-beat",
       false,
       {},
       "CONNECT\naccept-version:1.2\nheart-beat:fast\n\n\0"s,
       "heart-beat"},
      {"second connect", true, {}, "CONNECT\naccept-version:1.2\n\n\0"s, "already connected"},
      {"malformed", true, {}, "SUBSCRIBE\nid\n\n\0"s, "malformed frame"},
      {"no id", true, {}, "SUBSCRIBE\ndestination:/topic/status\n\n\0"s, "needs id"},
      {"not a topic", true, {}, "SUBSCRIBE\nid:0\ndestination:/queue/x\n\n\0"s, "/topic/"},
      {"repeated id",
       true,
       {"SUBSCRIBE\nid:0\ndestination:/topic/a\n\n\0"s},
       "SUBSCRIBE\nid:0\ndestination:/topic/b\n\n\0"s,
       "in use"},
      {"too many",
       true,
       {"SUBSCRIBE\nid:0\ndestination:/topic/a\n\n\0"s,
        "SUBSCRIBE\nid:1\ndestination:/topic/b\n\n\0"s},
       "SUBSCRIBE\nid:2\ndestination:/topic/c\n\n\0"s,
       "too many"},
      {"send elsewhere",
       true,
       {},
       "SEND\ndestination:/topic/status\n\nx\0"s,
       "no such destination"},
      {"send refused", true, {}, "SEND\ndestination:/app/status\n\nrefuse\0"s, "refused"},
      {"transaction", true, {}, "BEGIN\ntransaction:t\n\n\0"s, "unsupported command BEGIN"},
      {"ack", true, {}, "ACK\nid:1\n\n\0"s, "unsupported command ACK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StompSession session(
        "s", settings(),
        [](const std::string&, const std::string& body) -> std::optional<std::string> {
          if (body == "refuse") return "refused";
          return std::nullopt;
        });
    if (c.connect_first) session.on_text("CONNECT\naccept-version:1.2\n\n\0"s);
    // Set-up frames must be accepted, otherwise the refusal checked below could have another
    // cause.
    for (const auto& text : c.before) ASSERT_FALSE(session.on_text(text).close);
    const auto reply = session.on_text(c.frame);
    EXPECT_TRUE(reply.close);
    ASSERT_EQ(reply.frames.size(), 1u);
    const auto error = *parse_stomp_frame(reply.frames[0]);
    EXPECT_EQ(error.command, "ERROR");
    EXPECT_NE(error.header("message").value_or("").find(c.message), std::string::npos)
        << error.header("message").value_or("");
    EXPECT_FALSE(session.connected());
    // Matters for the cases that subscribed to /topic/a beforehand: an error ends those
    // subscriptions too.
    EXPECT_TRUE(session.messages_for("/topic/a", "{}").empty());
  }
}

}  // namespace
}  // namespace pacenet::ops
