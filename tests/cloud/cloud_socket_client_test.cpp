#include "cloud/cloud_socket_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "cloud/cloud_channel_exception.h"
#include "cloud_test_bed.h"

namespace pacenet::cloud {
namespace {

using ::testing::HasSubstr;
using State = CloudSocketClient::State;

// An unmasked frame as a server sends it.
std::string server_frame(unsigned char first_byte, const std::string& payload) {
  std::string frame(1, static_cast<char>(first_byte));
  const std::size_t length = payload.size();
  if (length < 126) {
    frame += static_cast<char>(length);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((length >> shift) & 0xff);
  }
  return frame + payload;
}

class CloudSocketClientTest : public CloudTestBed {
 protected:
  // A client that has opened its connection to the fake cloud.
  std::unique_ptr<CloudSocketClient> open_client(CloudSocketSettings settings) {
    auto client = std::make_unique<CloudSocketClient>(std::move(settings), events_.callbacks());
    client->connect();
    EXPECT_TRUE(events_.await_opens(1));
    EXPECT_TRUE(cloud_.await_open_sockets(1, kDeadline));
    return client;
  }

  ClientEvents events_;
};

TEST_F(CloudSocketClientTest, DeliversMessagesAndReportsTheServiceCloseCode) {
  auto client = open_client(settings_for(cloud_));
  EXPECT_EQ(client->state(), State::open);

  cloud_.send_text_to_all("plain");
  // A fragmented message with a ping between its fragments.
  cloud_.send_raw_to_all(server_frame(0x01, "frag") + server_frame(0x89, "mid") +
                         server_frame(0x80, "mented"));
  ASSERT_TRUE(events_.await_messages(2));
  EXPECT_EQ(events_.messages(), (std::vector<std::string>{"plain", "fragmented"}));
  ASSERT_TRUE(cloud_.await_pongs(1, kDeadline));
  EXPECT_EQ(cloud_.pongs(), std::vector<std::string>{"mid"});

  cloud_.close_all(4000, "maintenance");
  ASSERT_TRUE(events_.await_closes(1));
  EXPECT_EQ(events_.closes()[0].code, 4000);
  EXPECT_EQ(events_.closes()[0].reason, "maintenance");
  EXPECT_EQ(client->state(), State::closed);
  // The close was answered and the connection let go.
  EXPECT_TRUE(cloud_.await_open_sockets(0, kDeadline));
  EXPECT_THROW(client->send_text("too late"), CloudChannelException);
  EXPECT_EQ(events_.opens(), 1);
}

TEST_F(CloudSocketClientTest, APingGoesBehindTheTextsAndItsPongReachesTheCallback) {
  auto client = open_client(settings_for(cloud_));
  client->send_text("one");
  client->send_text("two");
  client->send_ping("17");
  ASSERT_TRUE(events_.await_pongs(1));
  EXPECT_EQ(events_.pongs(), std::vector<std::string>{"17"});
  ASSERT_EQ(cloud_.pings().size(), 1u);
  EXPECT_EQ(cloud_.pings()[0], (std::pair<std::string, std::size_t>{"17", 2}));
  // A control frame carries at most 125 bytes; a longer payload is refused, the connection kept.
  EXPECT_THROW(client->send_ping(std::string(126, 'p')), CloudChannelException);
  EXPECT_EQ(client->state(), State::open);
}

TEST_F(CloudSocketClientTest, BrokenFramesFromTheServiceEndTheConnectionWithACode) {
  struct Case {
    const char* name;
    std::string bytes;
    int code;
  };
  const std::vector<Case> cases{
      {"reserved opcode", server_frame(0x83, ""), CloudSocketClient::kProtocolError},
      {"continuation without a message", server_frame(0x80, "x"),
       CloudSocketClient::kProtocolError},
      {"new message inside a message", server_frame(0x01, "a") + server_frame(0x81, "b"),
       CloudSocketClient::kProtocolError},
      {"frame above the limit", server_frame(0x81, std::string(2u << 20, 'x')),
       CloudSocketClient::kTooBig},
      {"fragments above the limit",
       server_frame(0x01, std::string(600'000, 'x')) +
           server_frame(0x80, std::string(600'000, 'y')),
       CloudSocketClient::kTooBig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientEvents events;
    CloudSocketClient client(settings_for(cloud_), events.callbacks());
    client.connect();
    ASSERT_TRUE(events.await_opens(1));
    ASSERT_TRUE(cloud_.await_open_sockets(1, kDeadline));
    cloud_.send_raw_to_all(c.bytes);
    ASSERT_TRUE(events.await_closes(1));
    EXPECT_EQ(events.closes()[0].code, c.code) << events.closes()[0].reason;
    EXPECT_THAT(events.messages(), ::testing::IsEmpty());
    EXPECT_TRUE(cloud_.await_open_sockets(0, kDeadline));
  }
}

TEST_F(CloudSocketClientTest, StopEndsAReceiveBlockedInsideAFramePromptly) {
  CloudSocketSettings settings = settings_for(cloud_);
  settings.receive_timeout = 120s;  // far beyond the test's deadline
  auto client = open_client(settings);
  // A header that announces 100 bytes, and 10 of them: the client's read waits for the rest.
  cloud_.send_raw_to_all(std::string("\x81\x64", 2) + "0123456789");

  auto stopped = std::async(std::launch::async, [&] { client->stop(); });
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
  stopped.get();
  ASSERT_EQ(events_.closes().size(), 1u);
  EXPECT_EQ(events_.closes()[0].code, CloudSocketClient::kGoingAway);
  EXPECT_EQ(client->state(), State::closed);
  EXPECT_TRUE(cloud_.await_open_sockets(0, kDeadline));
  EXPECT_THROW(client->connect(), CloudChannelException);
}

TEST_F(CloudSocketClientTest, StopOfAnIdleConnectionSaysGoingAway) {
  auto client = open_client(settings_for(cloud_));
  client->stop();
  ASSERT_EQ(events_.closes().size(), 1u);
  EXPECT_EQ(events_.closes()[0].code, CloudSocketClient::kGoingAway);
  EXPECT_TRUE(cloud_.await_open_sockets(0, kDeadline));
  client->stop();
  EXPECT_EQ(events_.closes().size(), 1u);
}

TEST_F(CloudSocketClientTest, AFailedConnectIsReportedAsACloseOnly) {
  const tools::TestCa other(dir_.path(), "other-ca");
  struct Case {
    const char* name;
    bool refuse;
    bool trust_other_ca;
    bool system_cas;  // no CA file: the system's store, loaded at the connect
    int code;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"nobody listening", true, false, false, CloudSocketClient::kAbnormal, "cannot connect"},
      {"untrusted certificate", false, true, false, CloudSocketClient::kTlsFailure, "certificate"},
      {"a certificate the system's CAs do not know", false, false, true,
       CloudSocketClient::kTlsFailure, "certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refuse) cloud_.refuse();
    CloudSocketSettings settings = settings_for(cloud_);
    if (c.trust_other_ca) settings.ca_file = other.certificate_file();
    if (c.system_cas) settings.ca_file.clear();
    ClientEvents events;
    CloudSocketClient client(settings, events.callbacks());
    EXPECT_EQ(client.state(), State::idle);
    EXPECT_THROW(client.send_text("x"), CloudChannelException);
    client.connect();
    ASSERT_TRUE(events.await_closes(1));
    EXPECT_EQ(events.closes()[0].code, c.code);
    EXPECT_THAT(events.closes()[0].reason, HasSubstr(c.reason));
    EXPECT_EQ(events.opens(), 0);
    EXPECT_EQ(client.state(), State::closed);
    EXPECT_THROW(client.send_text("x"), CloudChannelException);
    cloud_.start();
  }
}

}  // namespace
}  // namespace pacenet::cloud
