#include "cloud/cloud_socket_holder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "cloud/cloud_channel_exception.h"
#include "cloud_test_bed.h"
#include "support/captured_log.h"

namespace pacenet::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs holder.send_text(text) on another thread; the future holds its outcome.
std::future<void> send_async(CloudSocketHolder& holder, std::string text) {
  return std::async(std::launch::async, [&holder, text] { holder.send_text(text); });
}

// The message of the CloudChannelException that `future` ends with ("" when it ends otherwise).
std::string failure_of(std::future<void>& future) {
  if (future.wait_for(kDeadline) != std::future_status::ready) return "still running";
  try {
    future.get();
  } catch (const CloudChannelException& e) {
    return e.what();
  }
  return "";
}

// Moves `clock` on to 1 ms before `timeout` (the wait behind `future` must still go on), then
// onto it.
void run_out(runtime::ManualClock& clock, std::future<void>& future, runtime::Millis timeout) {
  ASSERT_TRUE(clock.await_waiters(1, kDeadline));
  clock.advance(timeout - 1ms);
  ASSERT_TRUE(clock.await_waiters(1, kDeadline));
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  clock.advance(1ms);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class CloudSocketHolderTest : public CloudTestBed {};

TEST_F(CloudSocketHolderTest, SendsTextsInOrderOverOneConnection) {
  CloudSocketHolder holder(settings_for(cloud_));
  EXPECT_FALSE(holder.connected());
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back(R"({"seq":)" + std::to_string(i) + "}");
    holder.send_text(sent.back());
  }
  sent.push_back(std::string(200'000, 'x'));  // more than one TLS record
  holder.send_text(sent.back());

  ASSERT_TRUE(cloud_.await_frames(sent.size(), kDeadline));
  EXPECT_EQ(cloud_.frames(), sent);
  EXPECT_EQ(cloud_.upgrades().size(), 1u);
  EXPECT_TRUE(holder.connected());
}

TEST_F(CloudSocketHolderTest, ConcurrentSendersEachKeepTheirOrderAndShareOneConnect) {
  CloudSocketHolder holder(settings_for(cloud_));
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::atomic<int> failures = 0;
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          try {
            holder.send_text(std::to_string(t) + ":" + std::to_string(i));
          } catch (const CloudChannelException&) {
            ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(cloud_.await_frames(kThreads * kEach, kDeadline));
  std::vector<int> next(kThreads, 0);
  for (const std::string& frame : cloud_.frames()) {
    const auto colon = frame.find(':');
    ASSERT_NE(colon, std::string::npos) << frame;
    const int thread = std::stoi(frame.substr(0, colon));
    EXPECT_EQ(std::stoi(frame.substr(colon + 1)), next[thread]++) << frame;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
  EXPECT_EQ(cloud_.upgrades().size(), 1u);
}

TEST_F(CloudSocketHolderTest, AnswersPingsWithTheirPayloadAndLogsTextsFromTheService) {
  test::CapturedLog log("cloud.socket");
  CloudSocketHolder holder(settings_for(cloud_));
  holder.send_text("hello");
  ASSERT_TRUE(cloud_.await_open_sockets(1, kDeadline));

  cloud_.send_text_to_all("welcome, relay");
  const std::vector<std::string> payloads{"", "beat", std::string(125, 'p')};
  for (const auto& payload : payloads) cloud_.ping_all(payload);
  // The client reads in order, so once the last pong is back the text has been handled too.
  ASSERT_TRUE(cloud_.await_pongs(payloads.size(), kDeadline));
  EXPECT_EQ(cloud_.pongs(), payloads);
  EXPECT_THAT(log.texts(Poco::Message::PRIO_INFORMATION, "welcome, relay"), ::testing::SizeIs(1));
  EXPECT_TRUE(holder.connected());
}

// Runs holder.confirm_delivery() on another thread.
std::future<void> confirm_async(CloudSocketHolder& holder) {
  return std::async(std::launch::async, [&holder] { holder.confirm_delivery(); });
}

TEST_F(CloudSocketHolderTest, ConfirmReturnsOnlyOnceThePongForItsPingHasCome) {
  runtime::ManualClock clock;  // never moved: no confirmation may end on a time-out
  CloudSocketHolder holder(settings_for(cloud_), clock);
  holder.confirm_delivery();  // nothing sent: nothing to prove, no connection
  EXPECT_THAT(cloud_.upgrades(), IsEmpty());

  cloud_.hold_pongs();
  for (const char* text : {"a", "b", "c"}) holder.send_text(text);
  auto confirmed = confirm_async(holder);
  ASSERT_TRUE(cloud_.await_pings(1, kDeadline));
  // The service had read all three texts when the ping reached it.
  EXPECT_EQ(cloud_.pings().at(0).second, 3u);
  EXPECT_EQ(confirmed.wait_for(0s), std::future_status::timeout);
  // Pongs the relay did not ask for (a heartbeat; a ping number not sent yet) prove nothing. The
  // service's own ping comes after them, and its answer shows they have been read.
  cloud_.pong_all("heartbeat");
  cloud_.pong_all("2");
  cloud_.ping_all("after the pongs");
  ASSERT_TRUE(cloud_.await_pongs(1, kDeadline));
  EXPECT_EQ(confirmed.wait_for(0s), std::future_status::timeout);

  cloud_.release_pongs();
  EXPECT_EQ(failure_of(confirmed), "");
  holder.confirm_delivery();  // already confirmed: no second ping
  holder.send_text("d");
  holder.confirm_delivery();
  EXPECT_EQ(cloud_.pings().size(), 2u);
  EXPECT_EQ(cloud_.pings().at(1).second, 4u);
  EXPECT_EQ(cloud_.upgrades().size(), 1u);
}

TEST_F(CloudSocketHolderTest, WithoutAPongInTimeTheConfirmFailsAndTheConnectionIsClosed) {
  runtime::ManualClock clock;
  CloudSocketHolder holder(settings_for(cloud_), clock);
  cloud_.hold_pongs();
  holder.send_text("unproven");
  auto confirmed = confirm_async(holder);
  ASSERT_TRUE(cloud_.await_pings(1, kDeadline));
  run_out(clock, confirmed, 10'000ms);
  EXPECT_THAT(failure_of(confirmed), HasSubstr("did not confirm delivery within 10000 ms"));
  EXPECT_FALSE(holder.connected());
  ASSERT_TRUE(cloud_.await_open_sockets(0, kDeadline));

  // The next text opens a new connection, and its confirmation works once pongs come.
  cloud_.release_pongs();
  holder.send_text("again");
  holder.confirm_delivery();
  EXPECT_EQ(cloud_.upgrades().size(), 2u);
  EXPECT_EQ(cloud_.frames(), (std::vector<std::string>{"unproven", "again"}));
}

TEST_F(CloudSocketHolderTest, TextsOnAConnectionThatEndedAreNeverConfirmed) {
  struct Case {
    const char* name;
    std::function<void(CloudSocketHolder&, tools::FakeCloud&)> between;
  };
  const std::vector<Case> cases{
      // The texts of the first connection may be lost; a pong on the second proves nothing of
      // them.
      {"a reconnect between two texts",
       [](CloudSocketHolder& holder, tools::FakeCloud& cloud) {
         cloud.drop_connections();
         ASSERT_TRUE(holder.await_connected(false, kDeadline));
         holder.send_text("on the new connection");
       }},
      {"the connection ends before the confirmation",
       [](CloudSocketHolder& holder, tools::FakeCloud& cloud) {
         cloud.drop_connections();
         ASSERT_TRUE(holder.await_connected(false, kDeadline));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudSocketHolder holder(settings_for(cloud_));
    holder.send_text("first");
    ASSERT_TRUE(cloud_.await_open_sockets(1, kDeadline));
    c.between(holder, cloud_);
    EXPECT_THROW(holder.confirm_delivery(), CloudChannelException);
    // The failure covered those texts; what is sent next is confirmed on its own.
    holder.send_text("next");
    holder.confirm_delivery();
    holder.stop();
    ASSERT_TRUE(cloud_.await_open_sockets(0, kDeadline));
  }
}

TEST_F(CloudSocketHolderTest, SendWhileTheServiceCannotBeReachedFailsAndLaterSucceeds) {
  struct Case {
    const char* name;
    std::function<void(tools::FakeCloud&)> break_it;
    const char* failure;
  };
  const std::vector<Case> cases{
      {"refused", [](tools::FakeCloud& c) { c.refuse(); }, "could not be opened"},
      {"upgrade answered 503", [](tools::FakeCloud& c) { c.answer_error(503); }, "503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manual clock never moves: these fail on the close report, not on the open wait.
    runtime::ManualClock clock;
    CloudSocketHolder holder(settings_for(cloud_), clock);
    c.break_it(cloud_);
    auto failed = send_async(holder, "lost");
    EXPECT_THAT(failure_of(failed), HasSubstr(c.failure));
    EXPECT_FALSE(holder.connected());

    cloud_.recover();
    cloud_.start();
    holder.send_text("delivered");
    ASSERT_TRUE(cloud_.await_frames(1, kDeadline));
    EXPECT_EQ(cloud_.frames().back(), "delivered");
    holder.stop();
    cloud_.stop();
    cloud_.start();
  }
  EXPECT_EQ(cloud_.frames(), (std::vector<std::string>{"delivered", "delivered"}));
}

TEST_F(CloudSocketHolderTest, SendToAStalledServiceFailsWhenTheOpenWaitRunsOut) {
  runtime::ManualClock clock;
  CloudSocketSettings settings = settings_for(cloud_);
  settings.open_timeout = 10'000ms;
  settings.receive_timeout = 60s;  // the upgrade answer would be waited for that long
  CloudSocketHolder holder(settings, clock);
  cloud_.stall();

  auto send = send_async(holder, "late");
  ASSERT_TRUE(cloud_.await_upgrades(1, kDeadline));
  run_out(clock, send, 10'000ms);
  EXPECT_THAT(failure_of(send), HasSubstr("did not open within 10000 ms"));
  EXPECT_EQ(cloud_.upgrades().size(), 1u);
  EXPECT_THAT(cloud_.frames(), IsEmpty());

  // The connect under way is not started again: once the service answers, it opens.
  cloud_.recover();
  holder.send_text("on time");
  ASSERT_TRUE(cloud_.await_frames(1, kDeadline));
  EXPECT_EQ(cloud_.frames(), std::vector<std::string>{"on time"});
  EXPECT_EQ(cloud_.upgrades().size(), 1u);
}

TEST_F(CloudSocketHolderTest, ReconnectsOnTheNextSendOnceTheCloseHasClearedTheFlag) {
  struct Case {
    const char* name;
    std::function<void(tools::FakeCloud&)> outage;  // leaves the service listening again
  };
  const std::vector<Case> cases{
      {"service restarts on the same port (close frame)",
       [](tools::FakeCloud& c) {
         const auto port = c.port();
         c.stop();
         c.start();
         EXPECT_EQ(c.port(), port);
       }},
      {"connections reset (no close frame)", [](tools::FakeCloud& c) { c.drop_connections(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t frames_before = cloud_.frames().size();
    CloudSocketHolder holder(settings_for(cloud_));
    holder.send_text("before");
    ASSERT_TRUE(cloud_.await_frames(frames_before + 1, kDeadline));
    ASSERT_TRUE(holder.connected());

    c.outage(cloud_);
    // No send in between: the connection's end alone clears the flag.
    ASSERT_TRUE(holder.await_connected(false, kDeadline));

    holder.send_text("after");
    ASSERT_TRUE(cloud_.await_frames(frames_before + 2, kDeadline));
    EXPECT_EQ(cloud_.frames().back(), "after");
    EXPECT_TRUE(holder.connected());
  }
  EXPECT_EQ(cloud_.upgrades().size(), 4u);
}

TEST_F(CloudSocketHolderTest, SendDuringAnOutageFailsAndTheFirstSendAfterItSucceeds) {
  CloudSocketHolder holder(settings_for(cloud_));
  holder.send_text("one");
  cloud_.stop();
  ASSERT_TRUE(holder.await_connected(false, kDeadline));
  EXPECT_THROW(holder.send_text("lost"), CloudChannelException);
  EXPECT_THROW(holder.send_text("lost again"), CloudChannelException);
  cloud_.start();
  holder.send_text("two");
  ASSERT_TRUE(cloud_.await_frames(2, kDeadline));
  EXPECT_EQ(cloud_.frames(), (std::vector<std::string>{"one", "two"}));
}

TEST(CloudSocketHolderTlsTest, RefusesACertificateForAnotherHostOrFromAnUntrustedCa) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> server_dns;
    std::vector<std::string> server_ips;
    bool trust_other_ca;
    const char* failure;  // which check refused it
  };
  const std::vector<Case> cases{
      {"certificate for another host",
       {"elsewhere.test"},
       {"10.1.2.3"},
       false,
       "unacceptable certificate from localhost"},
      {"certificate from an untrusted CA",
       {"localhost"},
       {"127.0.0.1"},
       true,
       "certificate verify failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto case_dir = dir.path() / std::to_string(n++);
    std::filesystem::create_directory(case_dir);
    tools::FakeCloudOptions options = fake_cloud_options(case_dir);
    options.dns_names = c.server_dns;
    options.ip_addresses = c.server_ips;
    tools::FakeCloud cloud(options);
    cloud.start();
    const tools::TestCa other(case_dir, "other-ca", "Someone Else's CA");

    CloudSocketSettings settings = settings_for(cloud);
    if (c.trust_other_ca) settings.ca_file = other.certificate_file();
    CloudSocketHolder holder(settings);
    try {
      holder.send_text("secret");
      ADD_FAILURE() << "sent over an unverified connection";
    } catch (const CloudChannelException& e) {
      EXPECT_THAT(lower(e.what()), HasSubstr(c.failure));
    }
    EXPECT_FALSE(holder.connected());
    EXPECT_THAT(cloud.upgrades(), IsEmpty());
    EXPECT_THAT(cloud.frames(), IsEmpty());
  }
}

TEST(CloudSocketHolderSettingsTest, RefusesAddressesThatAreNotWssAndMissingCaFiles) {
  test::TempDir dir;
  struct Case {
    std::string address;
    std::filesystem::path ca_file;
    const char* failure;
  };
  const std::vector<Case> cases{
      {"ws://localhost:8080/relay/socket", "", "wss://"},
      {"WS://localhost/relay/socket", "", "wss://"},
      {"https://localhost/relay/socket", "", "wss://"},
      {"localhost:443/relay/socket", "", "wss://"},
      {"wss:///relay/socket", "", "no host"},
      {"", "", "no cloud WebSocket address"},
      {"wss://localhost/relay/socket", dir.path() / "missing.pem", "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    CloudSocketSettings settings;
    settings.address = c.address;
    settings.ca_file = c.ca_file;
    try {
      CloudSocketHolder holder(settings);
      ADD_FAILURE() << "accepted";
    } catch (const CloudChannelException& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.failure));
    }
  }
}

TEST_F(CloudSocketHolderTest, PutsTheProvidedIdentityHeadersOnEachUpgrade) {
  std::atomic<int> logins = 0;
  CloudSocketSettings settings = settings_for(cloud_);
  settings.identity_headers = [&]() -> std::map<std::string, std::string> {
    const int login = ++logins;
    if (login == 3) return {};  // logged out by the third connect
    return {{"X-Relay-Token", "token-" + std::to_string(login)},
            {"X-Relay-Installation", "installation-7"}};
  };
  CloudSocketHolder holder(settings);
  for (int connect = 1; connect <= 3; ++connect) {
    holder.send_text("text " + std::to_string(connect));
    ASSERT_TRUE(cloud_.await_frames(static_cast<std::size_t>(connect), kDeadline));
    cloud_.drop_connections();
    ASSERT_TRUE(holder.await_connected(false, kDeadline));
  }

  const auto upgrades = cloud_.upgrades();
  ASSERT_EQ(upgrades.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& headers = upgrades[static_cast<std::size_t>(i)].headers;
    ASSERT_TRUE(headers.contains("x-relay-token"));
    EXPECT_EQ(headers.at("x-relay-token"), "token-" + std::to_string(i + 1));
    EXPECT_EQ(headers.at("X-Relay-Installation"), "installation-7");
    EXPECT_EQ(upgrades[static_cast<std::size_t>(i)].uri, "/relay/socket");
  }
  EXPECT_FALSE(upgrades[2].headers.contains("X-Relay-Token"));
  EXPECT_FALSE(upgrades[2].headers.contains("X-Relay-Installation"));
}

TEST_F(CloudSocketHolderTest, NoUpgradeGoesOutWithoutALoginAndARefusedOneIsReported) {
  std::atomic<bool> logged_in = false;
  std::mutex mutex;
  std::vector<std::string> refusals;
  CloudSocketSettings settings = settings_for(cloud_);
  settings.identity_headers = [&]() -> std::map<std::string, std::string> {
    if (!logged_in) throw std::runtime_error("not logged in: no login");
    return {{"X-Relay-Token", "stale"}};
  };
  settings.on_login_refused = [&](const std::string& why) {
    std::lock_guard lock(mutex);
    refusals.push_back(why);
  };
  CloudSocketHolder holder(settings);
  EXPECT_THAT([&] { holder.send_text("x"); },
              ::testing::ThrowsMessage<CloudChannelException>(HasSubstr("not logged in")));
  EXPECT_THAT(cloud_.upgrades(), IsEmpty());

  logged_in = true;
  cloud_.set_upgrade_check([](const tools::RecordedRequest&) { return 401; });
  EXPECT_THROW(holder.send_text("x"), CloudChannelException);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_THAT(refusals[0], HasSubstr("401"));
  }
  cloud_.set_upgrade_check({});
  holder.send_text("accepted");
  ASSERT_TRUE(cloud_.await_frames(1, kDeadline));
  EXPECT_EQ(cloud_.upgrades().size(), 2u);
}

TEST_F(CloudSocketHolderTest, StopEndsAWaitForAnOpenAndRefusesLaterSends) {
  runtime::ManualClock clock;  // never advanced: only stop() can end the wait
  CloudSocketSettings settings = settings_for(cloud_);
  settings.receive_timeout = 60s;
  CloudSocketHolder holder(settings, clock);
  cloud_.stall();
  auto waiting = send_async(holder, "never");
  ASSERT_TRUE(clock.await_waiters(1, kDeadline));

  holder.stop();
  EXPECT_THAT(failure_of(waiting), HasSubstr("stopped"));
  cloud_.recover();
  EXPECT_THROW(holder.send_text("after stop"), CloudChannelException);
  EXPECT_THAT(cloud_.frames(), IsEmpty());
}

}  // namespace
}  // namespace pacenet::cloud
