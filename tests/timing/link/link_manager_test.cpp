// The link manager: reading address texts, keeping sessions by host, and bringing a lost link
// back through the reconnector, against the fake timing device on loopback. Time of the
// reconnector runs on a ManualClock.

#include "timing/link/link_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_timing_device/fake_timing_device.h"
#include "support/captured_log.h"
#include "timing/decode/link_io_exception.h"
#include "timing/event_recorder.h"
#include "timing/link/link_ready_event.h"
#include "timing/link/link_session_event.h"

namespace pacenet::timing {
namespace {

using namespace std::chrono_literals;
using link_test::EventRecorder;
using tools::FakeTimingDevice;

// Linux keeps one entry per live thread of the process under /proc/self/task, so the count takes
// in the threads of the test, the manager and the fake device alike. It only makes sense compared
// with another count from the same test.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// The settings keep a pointer to `clock`, so the clock must outlive the manager made from them.
// The tests therefore declare the clock before the manager.
LinkManagerSettings loopback_settings(runtime::Clock& clock) {
  LinkManagerSettings s;
  // Socket time-outs run in real time, not on the manual clock. The read time-out is longer than
  // the 10 s the tests wait for anything, so a quiet link does not run into it within one wait.
  s.session.link.read_timeout = 30s;
  s.session.link.write_timeout = 5s;
  s.discovery.broadcast_address = "127.0.0.1";
  s.discovery.bind_address = "127.0.0.1";
  // Port 0 lets the system pick a free port, so tests running side by side do not fight over one.
  s.discovery.bind_port = 0;
  s.clock = &clock;
  return s;
}

// ---- Address texts ----

struct AddressCase {
  std::string text;
  // The kind the caller asks for; nullopt leaves the manager to choose it from the port.
  std::optional<LinkKind> kind;
  std::int32_t port;
  // The kind the session must report. Where `kind` is set the two are equal, even if the port
  // alone would give the other kind.
  LinkKind made;
};

class LinkManagerAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LinkManagerAddressTest, MakesAnUnconnectedSessionOfTheKindAndPort) {
  runtime::ManualClock clock;
  LinkManager manager(loopback_settings(clock));
  const auto& c = GetParam();
  const auto session = manager.parse_link_address(c.text, c.kind);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->get_host(), "127.0.0.1");
  EXPECT_EQ(session->host_address(), Poco::Net::IPAddress("127.0.0.1"));
  EXPECT_EQ(session->port(), c.port);
  EXPECT_EQ(session->get_link_kind(), c.made);
  EXPECT_FALSE(session->is_link_connected());
  // Compared by address: the session must publish on the manager's own bus object, or the manager
  // would never hear of its connects and losses.
  EXPECT_EQ(&session->application_bus(), &manager.get_link_bus());
  EXPECT_TRUE(manager.get_sessions().empty()) << "made, not registered";
}

// A text without a port takes the port of its kind: 51674 for the first, 51738 for the second, and
// no kind at all means the second. With a port but no kind, 51674 and 51677 give the first kind
// and the other ports here the second. A kind that is given wins over the port, as 51674 with
// kSecondKind shows. Ports 1 and 65535 are the ends of the valid range.
INSTANTIATE_TEST_SUITE_P(
    Texts, LinkManagerAddressTest,
    ::testing::Values(
        AddressCase{"127.0.0.1", LinkKind::kFirstKind, 51674, LinkKind::kFirstKind},
        AddressCase{"127.0.0.1", LinkKind::kSecondKind, 51738, LinkKind::kSecondKind},
        AddressCase{"127.0.0.1", std::nullopt, 51738, LinkKind::kSecondKind},
        AddressCase{"127.0.0.1:51674", std::nullopt, 51674, LinkKind::kFirstKind},
        AddressCase{"127.0.0.1:51677", std::nullopt, 51677, LinkKind::kFirstKind},
        AddressCase{"127.0.0.1:51738", std::nullopt, 51738, LinkKind::kSecondKind},
        AddressCase{"127.0.0.1:1234", std::nullopt, 1234, LinkKind::kSecondKind},
        AddressCase{"127.0.0.1:1234", LinkKind::kFirstKind, 1234, LinkKind::kFirstKind},
        AddressCase{"127.0.0.1:51674", LinkKind::kSecondKind, 51674, LinkKind::kSecondKind},
        AddressCase{"127.0.0.1:1", std::nullopt, 1, LinkKind::kSecondKind},
        AddressCase{"127.0.0.1:65535", std::nullopt, 65535, LinkKind::kSecondKind}));

class LinkManagerBadAddressTest : public ::testing::TestWithParam<std::string> {};

// Each text is tried with and without a kind, because a given kind must not bypass the checks of
// the text.
TEST_P(LinkManagerBadAddressTest, IsAnInvalidArgumentAndMakesNoSession) {
  runtime::ManualClock clock;
  LinkManager manager(loopback_settings(clock));
  EXPECT_THROW(manager.parse_link_address(GetParam()), std::invalid_argument);
  EXPECT_THROW(manager.parse_link_address(GetParam(), LinkKind::kFirstKind), std::invalid_argument);
  EXPECT_TRUE(manager.get_sessions().empty());
}

// The ports 0 and 65536 lie just outside the valid range. 999999999 still fits a 32-bit integer,
// so it has to be caught by the range check and not by a failed conversion. "12ab" begins with
// digits, so a parser that stops at the first bad character would wrongly accept it.
INSTANTIATE_TEST_SUITE_P(Texts, LinkManagerBadAddressTest,
                         ::testing::Values("", "127.0.0.1:", ":51738", "127.0.0.1:abc",
                                           "127.0.0.1:12ab", "127.0.0.1:-5", "127.0.0.1:0",
                                           "127.0.0.1:65536", "127.0.0.1:999999999",
                                           "127.0.0.1:51738:1", "127.0.0.1 :51738", " 127.0.0.1",
                                           "a host"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // gtest allows only letters, digits and underscores in test names, so
                           // the index names the case instead of the address text.
                           return "Case" + std::to_string(info.index);
                         });

TEST(LinkManagerFactoryTest, WarnsAboutUnmappedPortsAndRefusesWhatCannotConnect) {
  runtime::ManualClock clock;
  LinkManager manager(loopback_settings(clock));
  {
    // Each part has a log capture of its own, so the warning provoked here cannot be counted in
    // the part that expects none.
    test::CapturedLog log("timing.link.manager");
    manager.parse_link_address("127.0.0.1:1234");
    EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "1234").size(), 1u);
  }
  {
    test::CapturedLog log("timing.link.manager");
    manager.parse_link_address("127.0.0.1:51738");
    manager.parse_link_address("127.0.0.1:51677");
    EXPECT_TRUE(log.texts(Poco::Message::PRIO_WARNING, "").empty());
  }
  EXPECT_THROW(manager.create_link_session("127.0.0.1", Poco::Net::IPAddress("127.0.0.1"), 51738,
                                           LinkKind::kNotConnectable),
               std::invalid_argument);
  // The top-level domain "invalid" is reserved and never resolves. The text itself is well formed,
  // so the failure is one of input/output and not an invalid argument.
  EXPECT_THROW(manager.parse_link_address("no-such-host.invalid:51738"), LinkIoException);
  EXPECT_TRUE(manager.get_sessions().empty());
}

// ---- Sessions against the fake device ----

class LinkManagerTest : public ::testing::Test {
 protected:
  LinkManagerTest() {
    // An entry reads like "a-host CONNECTED", which lets a test compare both the host and the
    // state in one string.
    recorder_.record<LinkSessionEvent>(manager_.get_link_bus(), [](const LinkSessionEvent& e) {
      return e.session->get_host() + " " + std::string(enum_name(e.state));
    });
    // Handshakes go to a recorder of their own. Mixed into `recorder_` they would shift the counts
    // that the tests pass to events().
    handshakes_.record<LinkReadyEvent>(manager_.get_link_bus(),
                                       [](const LinkReadyEvent&) { return "ready"; });
  }
  // Stopping the manager can still publish session events, and the recorders are destroyed before
  // the manager. Their handlers must therefore be gone before the stop.
  ~LinkManagerTest() override {
    recorder_.unsubscribe();
    handshakes_.unsubscribe();
    manager_.stop();
  }

  // Connects a session to `device`, made under `host`, and waits for its handshake.
  std::shared_ptr<TimingLinkSession> connect(FakeTimingDevice& device, const std::string& host,
                                             int connection = 1) {
    // The host is only the name the manager files the session under; the address is loopback
    // regardless. Two names thus give two sessions on one machine.
    auto session = manager_.create_link_session(host, Poco::Net::IPAddress("127.0.0.1"),
                                                device.port(), LinkKind::kSecondKind);
    session->connect();
    // EXPECT and not ASSERT, because a fatal gtest assertion may only stand in a function that
    // returns void.
    EXPECT_TRUE(device.await_announcement(10s, connection));
    return session;
  }
  // Tests read `events(n).back()` as the n-th session event, so an unexpected extra event before
  // it shows up as a mismatch.
  std::vector<std::string> events(std::size_t count) { return recorder_.wait_for(count); }

  // Members are destroyed in reverse order, so the clock outlives the manager that holds a pointer
  // to it.
  runtime::ManualClock clock_;
  LinkManager manager_{loopback_settings(clock_)};
  EventRecorder recorder_;
  EventRecorder handshakes_;  // one entry per finished handshake
  FakeTimingDevice device_;
};

// The hosts connect in the order b, a, so the results below can only come from the order of the
// host names and not from the order of connecting.
TEST_F(LinkManagerTest, KeepsConnectedSessionsByHostAndHandsOutTheFirstConnected) {
  FakeTimingDevice other;
  const auto b = connect(other, "b-host");
  const auto a = connect(device_, "a-host");
  ASSERT_EQ(events(2), (std::vector<std::string>{"b-host CONNECTED", "a-host CONNECTED"}));
  // Registration happens on the bus; registering again is harmless and makes it certain here.
  manager_.register_session(a);
  manager_.register_session(b);

  const auto sessions = manager_.get_sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions.begin()->first, "a-host");
  EXPECT_EQ(manager_.get_session("b-host"), b);
  EXPECT_EQ(manager_.get_session("c-host"), nullptr);
  EXPECT_TRUE(manager_.has_host("a-host"));
  // Both sessions are connected here; a-host wins because it sorts first.
  EXPECT_EQ(manager_.get_connected_session(), a);

  // With a-host closed, the search for a connected session has to pass over it and reach b-host.
  a->close();
  EXPECT_EQ(manager_.get_connected_session(), b);
  EXPECT_EQ(events(3).back(), "a-host CLOSED");
  EXPECT_FALSE(manager_.get_reconnector().running()) << "a close is no lost link";

  // b is still connected at this point, so the nullptr below shows that a removed session is no
  // longer offered, whatever its state.
  manager_.remove_session(b);
  EXPECT_EQ(manager_.get_session("b-host"), nullptr);
  EXPECT_EQ(manager_.get_connected_session(), nullptr);
  // The manager no longer lists b, so the test ends its connection itself.
  b->close();
}

TEST_F(LinkManagerTest, ASecondSessionForAHostReplacesAndClosesTheFirst) {
  const auto first = connect(device_, "127.0.0.1");
  // The manager registers a session when the bus brings its CONNECTED; that must be behind us,
  // or it would register the first session again after the second.
  ASSERT_EQ(events(1), std::vector<std::string>{"127.0.0.1 CONNECTED"});
  manager_.register_session(first);
  const auto second = manager_.create_link_session("127.0.0.1", Poco::Net::IPAddress("127.0.0.1"),
                                                   device_.port(), LinkKind::kSecondKind);
  // The second session was never connected; registering it is enough to push out the first.
  manager_.register_session(second);
  EXPECT_EQ(manager_.get_session("127.0.0.1"), second);
  EXPECT_FALSE(first->is_link_connected()) << "the replaced session keeps no socket";
  // The same close seen from the other end: the device must notice it, not just the session's own
  // flag.
  EXPECT_TRUE(device_.await_disconnected(10s));
}

// The manager is taken through a whole outage: link lost, one refused attempt, one that succeeds.
// The test moves the clock only after the reconnector is known to be waiting on it, which makes
// the number of attempts exact.
TEST_F(LinkManagerTest, ADeviceRestartIsFollowedByAReconnectOfTheSameSession) {
  const auto session = connect(device_, "127.0.0.1");
  ASSERT_EQ(events(1), std::vector<std::string>{"127.0.0.1 CONNECTED"});
  manager_.register_session(session);

  ASSERT_TRUE(device_.stop_accepting());
  ASSERT_EQ(events(2).back(), "127.0.0.1 LINK_DOWN");
  // The loop must already be asleep on the clock before time moves. If the clock advanced first,
  // the wait would start from the later time and the attempt would not come due.
  ASSERT_TRUE(clock_.await_waiters(1, 10s));
  EXPECT_TRUE(manager_.get_reconnector().running());
  EXPECT_EQ(manager_.get_reconnector().attempts(), 0u) << "nothing before the first period";

  // A wait lasts between 4 s and 6 s, so 6 s ends any of them. The next wait starts only after the
  // jump, so one advance gives exactly one attempt.
  clock_.advance(6'000ms);  // the device is still away: refused, logged, tried again later
  // The loop goes back to waiting after its failed attempt, so a waiter on the clock is the sign
  // that the attempt is over and the counter can be read.
  ASSERT_TRUE(clock_.await_waiters(1, 10s));
  EXPECT_EQ(manager_.get_reconnector().attempts(), 1u);
  EXPECT_FALSE(session->is_link_connected());

  ASSERT_TRUE(device_.start_accepting());
  clock_.advance(6'000ms);
  // The 2 asks for the second connection; the announcement of the first has long been received.
  ASSERT_TRUE(device_.await_announcement(10s, 2));
  ASSERT_TRUE(manager_.get_reconnector().wait_idle(10s)) << "the loop ends once connected";
  // One refused attempt and one that connected.
  EXPECT_EQ(manager_.get_reconnector().attempts(), 2u);
  EXPECT_TRUE(session->is_link_connected());
  EXPECT_EQ(manager_.get_connected_session(), session);
  EXPECT_EQ(manager_.get_sessions().size(), 1u) << "no new session was made";
  EXPECT_EQ(device_.connections(), 2);

  // The session works again: after its handshake a command reaches the device.
  ASSERT_EQ(handshakes_.wait_for(2).size(), 2u);
  const auto seen = recorder_.entries();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "127.0.0.1 CONNECTED"), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "127.0.0.1 LINK_DOWN"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "127.0.0.1 CLOSED"), 0)
      << "the lost link was told once; the reconnect's stop of its worker adds nothing";
  // The handshakes have already left frames at the device. Only a count above this one proves that
  // the new command arrived.
  const std::size_t before = device_.received().size();
  ASSERT_TRUE(session->send_command(7).has_value());
  EXPECT_TRUE(device_.await_received([&](const auto& f) { return f.size() > before; }, 10s));
}

TEST_F(LinkManagerTest, ADeviceThatStaysAwayCostsOneAttemptPerPeriodAndNoThreads) {
  const auto session = connect(device_, "127.0.0.1");
  ASSERT_EQ(events(1), std::vector<std::string>{"127.0.0.1 CONNECTED"});
  manager_.register_session(session);
  ASSERT_TRUE(device_.stop_accepting());
  ASSERT_EQ(events(2).back(), "127.0.0.1 LINK_DOWN");

  std::size_t threads_after_first = 0;
  // Five periods, each with one refused attempt. The counter must equal the period number every
  // time, so neither a skipped nor a doubled attempt can hide.
  for (std::uint64_t period = 1; period <= 5; ++period) {
    ASSERT_TRUE(clock_.await_waiters(1, 10s));
    clock_.advance(6'000ms);
    ASSERT_TRUE(clock_.await_waiters(1, 10s));
    EXPECT_EQ(manager_.get_reconnector().attempts(), period);
    // The baseline is taken after the first failure, when the reconnector's own thread is already
    // counted. Any growth after that would come from the repeated attempts.
    if (period == 1) threads_after_first = thread_count();
  }
  // Fewer threads are fine, as some may have ended since; only growth is an error.
  EXPECT_LE(thread_count(), threads_after_first) << "threads of failed attempts add up";
  EXPECT_FALSE(session->is_link_connected());
  // Refused attempts never become connections at the device, so the original one stays the only
  // one.
  EXPECT_EQ(device_.connections(), 1);
  EXPECT_EQ(manager_.get_sessions().size(), 1u);
  EXPECT_TRUE(manager_.get_reconnector().running());
}

TEST_F(LinkManagerTest, ReconnectWaitsVaryWithinAFifthOfThePeriod) {
  const auto session = connect(device_, "127.0.0.1");
  ASSERT_EQ(events(1), std::vector<std::string>{"127.0.0.1 CONNECTED"});
  manager_.register_session(session);
  ASSERT_TRUE(device_.stop_accepting());
  ASSERT_EQ(events(2).back(), "127.0.0.1 LINK_DOWN");

  // Each wait, found in steps of 100 ms of the clock, lies within 4 s to 6 s of its start.
  std::vector<std::int64_t> waits;
  // The clock stands still between steps, so each new wait starts at the moment the last attempt
  // was seen. That makes `waited` the length of one wait, rounded up to the next step.
  for (std::uint64_t attempt = 1; attempt <= 8; ++attempt) {
    ASSERT_TRUE(clock_.await_waiters(1, 10s));
    // 3.9 s is just short of the shortest wait allowed, so no attempt may have happened yet.
    clock_.advance(3'900ms);
    std::int64_t waited = 3'900;
    ASSERT_TRUE(clock_.await_waiters(1, 10s));
    EXPECT_EQ(manager_.get_reconnector().attempts(), attempt - 1) << "before 80 % of the period";
    // A wait of 4,730 ms, for example, is seen after nine steps, at 3,900 + 900 = 4,800. The bound
    // of 7,000 ends the search if no attempt comes, and the check below then fails instead of the
    // test hanging.
    while (manager_.get_reconnector().attempts() < attempt && waited < 7'000) {
      clock_.advance(100ms);
      waited += 100;
      // Lets the loop finish what the step set off before the counter is read again. Without it
      // the test could step on too early and measure a wait that is too long.
      ASSERT_TRUE(clock_.await_waiters(1, 10s));
    }
    EXPECT_GE(waited, 4'000);
    EXPECT_LE(waited, 6'000) << "after 120 % of the period";
    waits.push_back(waited);
  }
  // std::unique only drops equal neighbours, so the waits are sorted first. What remains is the
  // number of different waits, and at least two are required.
  std::sort(waits.begin(), waits.end());
  EXPECT_GT(std::unique(waits.begin(), waits.end()) - waits.begin(), 1)
      << "every wait the same: a peer flapping at that period would stay in step";
}

TEST_F(LinkManagerTest, StopDuringTheWaitEndsTheLoopWithoutAnAttempt) {
  const auto session = connect(device_, "127.0.0.1");
  ASSERT_EQ(events(1), std::vector<std::string>{"127.0.0.1 CONNECTED"});
  manager_.register_session(session);
  ASSERT_TRUE(device_.stop_accepting());
  ASSERT_EQ(events(2).back(), "127.0.0.1 LINK_DOWN");
  ASSERT_TRUE(clock_.await_waiters(1, 10s));

  manager_.stop();  // the clock never moves: only the stop can wake the loop
  EXPECT_FALSE(manager_.get_reconnector().running());
  EXPECT_EQ(manager_.get_reconnector().attempts(), 0u);
  // No thread may still be sleeping on the clock once stop() has returned, since the clock is
  // destroyed soon after.
  EXPECT_EQ(clock_.waiting_count(), 0u);
  EXPECT_FALSE(manager_.has_host("127.0.0.1"));
}

TEST_F(LinkManagerTest, StopClosesEverySessionWithoutReconnecting) {
  const auto session = connect(device_, "127.0.0.1");
  ASSERT_EQ(events(1), std::vector<std::string>{"127.0.0.1 CONNECTED"});
  manager_.stop();
  // The device sees the connection end, so the stop really closes the socket and does not just
  // drop the session from the list.
  EXPECT_TRUE(device_.await_disconnected(10s));
  EXPECT_FALSE(session->is_link_connected());
  EXPECT_FALSE(manager_.get_reconnector().running());
  manager_.stop();  // a second stop is harmless
}

TEST_F(LinkManagerTest, AFailingHandlerOfTheLinkBusIsLogged) {
  test::CapturedLog log("timing.link.manager");
  auto failing = manager_.get_link_bus().subscribe<LinkSessionEvent>(
      [](const LinkSessionEvent&) { throw std::runtime_error("handler broke"); });
  EventRecorder after;  // subscribed after the failing handler, so it runs after it
  after.record<LinkSessionEvent>(manager_.get_link_bus(),
                                 [](const LinkSessionEvent&) { return ""; });
  // Never connected, so it publishes nothing of its own and the event sent by hand below is the
  // only one.
  const auto session = manager_.create_link_session("127.0.0.1", Poco::Net::IPAddress("127.0.0.1"),
                                                    device_.port(), LinkKind::kSecondKind);
  manager_.get_link_bus().publish(LinkSessionEvent{session, LinkSessionState::kFrameFailure, ""});
  // Waiting for the later handler proves two things: the exception did not keep the event from it,
  // and the failing handler has already run, so the log can be read.
  ASSERT_EQ(after.wait_for(1).size(), 1u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_ERROR, "handler broke").size(), 1u);
}

TEST_F(LinkManagerTest, ALostLinkOfAnUnregisteredSessionIsNotReconnected) {
  const auto session = connect(device_, "127.0.0.1");
  ASSERT_EQ(events(1), std::vector<std::string>{"127.0.0.1 CONNECTED"});
  manager_.register_session(session);
  manager_.stop_reconnect();  // forgets the hosts
  ASSERT_TRUE(device_.stop_accepting());
  // The manager subscribed first, and the bus hands each event to its handlers in that order.
  ASSERT_EQ(events(2).back(), "127.0.0.1 LINK_DOWN");
  EXPECT_FALSE(manager_.get_reconnector().running());
  // The manager has forgotten this session, so the test closes it itself.
  session->close();
}

}  // namespace
}  // namespace pacenet::timing
