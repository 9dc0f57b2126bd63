#include "timing/discovery/device_discovery.h"

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_timing_device/discovery_datagrams.h"
#include "fake_timing_device/fake_discovery_responder.h"
#include "runtime/clock.h"
#include "support/captured_log.h"
#include "timing/decode/record_codec_util.h"
#include "timing/discovery/discovery_probe.h"

namespace pacenet::timing {
namespace {

using namespace std::chrono_literals;
using Poco::Net::SocketAddress;
using tools::FakeDiscoveryResponder;
using tools::discovery::Bytes;
using tools::discovery::Reply;
using tools::discovery::reply_bytes;

constexpr auto kDeadline = 10s;

Bytes to_vector(std::span<const std::uint8_t> span) { return Bytes(span.begin(), span.end()); }

// What the receiver thread reported, per datagram.
class Verdicts {
 public:
  struct Verdict {
    std::optional<DiscoveryRejection> rejection;
    std::string sender;
  };

  std::function<void(const DiscoveryReplyResult&, const SocketAddress&)> observer() {
    return [this](const DiscoveryReplyResult& result, const SocketAddress& sender) {
      std::lock_guard lock(mutex_);
      seen_.push_back({result.rejection, sender.host().toString()});
      changed_.notify_all();
    };
  }
  bool await(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return seen_.size() >= count; });
  }
  std::vector<Verdict> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Verdict> seen_;  // guarded by mutex_
};

// Runs `work` on a thread of its own. get() waits at most kDeadline; when the work is still
// running then, or when the object goes before get(), `cancel` is called so the thread ends.
template <class R>
class Background {
 public:
  Background(std::function<R()> work, std::function<void()> cancel)
      : cancel_(std::move(cancel)), future_(promise_.get_future()) {
    thread_ = std::jthread([this, work = std::move(work)] {
      try {
        promise_.set_value(work());
      } catch (...) {
        promise_.set_exception(std::current_exception());
      }
    });
  }
  ~Background() {
    if (future_.valid() && future_.wait_for(0s) != std::future_status::ready) cancel_();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  R get() {
    if (future_.wait_for(kDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "still running after the deadline; cancelling";
      cancel_();
    }
    return future_.get();
  }

 private:
  std::function<void()> cancel_;
  std::promise<R> promise_;
  std::future<R> future_;
  std::jthread thread_;  // last: joined before the promise goes
};

class DeviceDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { RecordCodecUtil::set_current(Charset::utf8()); }
  void TearDown() override { RecordCodecUtil::set_current(Charset::utf8()); }

  // Settings that send the probe to `device` and bind the discovery to loopback.
  DeviceDiscoverySettings settings_for(const FakeDiscoveryResponder& device) {
    return settings_for(device, verdicts_);
  }
  DeviceDiscoverySettings settings_for(const FakeDiscoveryResponder& device, Verdicts& verdicts) {
    DeviceDiscoverySettings settings;
    settings.broadcast_address = "127.0.0.1";
    settings.port = device.port();
    settings.bind_address = "127.0.0.1";
    settings.bind_port = 0;
    settings.reply_observer = verdicts.observer();
    return settings;
  }

  // One discover(): waits for `datagrams` verdicts, then lets the clock pass the wait time-out.
  std::vector<DiscoveredDevice> run_discover(DeviceDiscovery& discovery, std::size_t datagrams) {
    return run_discover(discovery, datagrams, verdicts_);
  }
  std::vector<DiscoveredDevice> run_discover(DeviceDiscovery& discovery, std::size_t datagrams,
                                             Verdicts& verdicts) {
    Background<std::vector<DiscoveredDevice>> run([&] { return discovery.discover(); },
                                                  [&] { discovery.stop(); });
    EXPECT_TRUE(verdicts.await(datagrams)) << "replies not all received";
    EXPECT_TRUE(clock_.await_waiters(1, kDeadline));
    clock_.advance(discovery.settings().wait_timeout);
    return run.get();
  }

  runtime::ManualClock clock_;
  Verdicts verdicts_;
};

TEST(DiscoveryProbe, IsTheFixed49ByteRecord) {
  EXPECT_EQ(to_vector(DiscoveryProbe::bytes()), tools::discovery::kProbe);
}

TEST_F(DeviceDiscoveryTest, AcceptedReplyBecomesADeviceAndSwitchesTheCodecCharset) {
  struct Case {
    std::string product;
    LinkKind kind;
    std::string_view charset;
  };
  const std::vector<Case> cases{
      {"Pacenet Gate", LinkKind::kFirstKind, RecordCodecUtil::kCharsetAName},
      {"Pacenet Hub", LinkKind::kSecondKind, RecordCodecUtil::kCharsetBName},
      {"Scoreboard", LinkKind::kNotConnectable, RecordCodecUtil::kCharsetBName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    RecordCodecUtil::set_current(Charset::utf8());
    Verdicts verdicts;
    FakeDiscoveryResponder device({reply_bytes(Reply{.port = 51677, .product = c.product})});
    DeviceDiscovery discovery(settings_for(device, verdicts), clock_);
    const auto found = run_discover(discovery, 1, verdicts);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Finish");
    EXPECT_EQ(found[0].sender_address.toString(), "127.0.0.1");
    EXPECT_EQ(found[0].ipv4_address.toString(), "10.1.2.3");
    EXPECT_EQ(found[0].port, 51674);
    EXPECT_EQ(found[0].product_text, c.product);
    EXPECT_EQ(found[0].link_kind, c.kind);
    EXPECT_EQ(RecordCodecUtil::current(), Charset::for_name(c.charset));
    EXPECT_EQ(device.probes(), 1u);
    EXPECT_EQ(device.wrong_probes(), 0u);
  }
}

// Only an accepted reply may switch the charset: a reply that fails a late check (its port, its
// name) must leave it alone, as must the echo of our probe and foreign datagrams.
TEST_F(DeviceDiscoveryTest, RejectedDatagramsAreDroppedWithoutSwitchingTheCharset) {
  test::CapturedLog log(std::string(DeviceDiscovery::kLoggerName));
  FakeDiscoveryResponder device({
      tools::discovery::kProbe,                                   // our own broadcast, echoed
      {0x8E, 0x00},                                               // two bytes
      reply_bytes(Reply{.product_length = 400}),                  // product runs past the end
      reply_bytes(Reply{.port = 51675}),                          // no link port
      reply_bytes(Reply{.name = "", .product = "Pacenet Gate"}),  // nameless first-kind reply
  });
  DeviceDiscovery discovery(settings_for(device), clock_);
  Background<std::vector<DiscoveredDevice>> run([&] { return discovery.discover(); },
                                                [&] { discovery.stop(); });
  const auto discovery_socket = device.await_probes(1);
  ASSERT_TRUE(discovery_socket);
  // A second host, not asked, sends garbage to the discovery socket.
  Poco::Net::DatagramSocket intruder(SocketAddress("127.0.0.2", 0), false);
  const std::string garbage = "\x8F\x01 not a reply";
  intruder.sendTo(garbage.data(), static_cast<int>(garbage.size()), *discovery_socket);

  ASSERT_TRUE(verdicts_.await(6));
  ASSERT_TRUE(clock_.await_waiters(1, kDeadline));
  clock_.advance(discovery.settings().wait_timeout);
  EXPECT_TRUE(run.get().empty());
  EXPECT_EQ(RecordCodecUtil::current(), Charset::utf8());

  std::vector<DiscoveryRejection> from_device;
  std::optional<DiscoveryRejection> from_intruder;
  for (const auto& verdict : verdicts_.seen()) {
    ASSERT_TRUE(verdict.rejection);
    if (verdict.sender == "127.0.0.2") {
      from_intruder = verdict.rejection;
    } else {
      from_device.push_back(*verdict.rejection);
    }
  }
  EXPECT_EQ(from_device, (std::vector<DiscoveryRejection>{
                             DiscoveryRejection::kOwnProbe, DiscoveryRejection::kUnknownPort,
                             DiscoveryRejection::kLengthBeyondDatagram,
                             DiscoveryRejection::kUnknownPort, DiscoveryRejection::kEmptyName}));
  EXPECT_EQ(from_intruder, DiscoveryRejection::kBadStart);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "LENGTH_BEYOND_DATAGRAM").size(), 1u);
}

TEST_F(DeviceDiscoveryTest, ResultIsSortedByNameAndKeyedBySenderAndName) {
  FakeDiscoveryResponder device({
      reply_bytes(Reply{.name = "b"}), reply_bytes(Reply{.name = "a", .product = "first"}),
      reply_bytes(Reply{.name = "B"}),
      reply_bytes(Reply{.name = "a", .product = "later"}),  // same sender, same name: replaces
  });
  DeviceDiscovery discovery(settings_for(device), clock_);
  Background<std::vector<DiscoveredDevice>> run([&] { return discovery.discover(); },
                                                [&] { discovery.stop(); });
  const auto discovery_socket = device.await_probes(1);
  ASSERT_TRUE(discovery_socket);
  Poco::Net::DatagramSocket other(SocketAddress("127.0.0.3", 0), false);
  const Bytes same_name = reply_bytes(Reply{.name = "a", .product = "other host"});
  other.sendTo(same_name.data(), static_cast<int>(same_name.size()), *discovery_socket);
  ASSERT_TRUE(verdicts_.await(5));
  ASSERT_TRUE(clock_.await_waiters(1, kDeadline));
  clock_.advance(discovery.settings().wait_timeout);

  const auto found = run.get();
  std::vector<std::string> seen;
  for (const auto& d : found) seen.push_back(d.name + "/" + d.product_text);
  // Upper case sorts before lower case; the two "a" come from two senders.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].name, "B");
  EXPECT_EQ(found[3].name, "b");
  std::vector<std::string> middle{seen[1], seen[2]};
  std::sort(middle.begin(), middle.end());
  EXPECT_EQ(middle, (std::vector<std::string>{"a/later", "a/other host"}));
}

TEST_F(DeviceDiscoveryTest, KeepsAtMostTheConfiguredNumberOfDevices) {
  test::CapturedLog log(std::string(DeviceDiscovery::kLoggerName));
  FakeDiscoveryResponder device(
      {reply_bytes(Reply{.name = "one"}), reply_bytes(Reply{.name = "two"}),
       reply_bytes(Reply{.name = "three"}), reply_bytes(Reply{.name = "one"})});
  auto settings = settings_for(device);
  settings.max_devices = 2;
  DeviceDiscovery discovery(std::move(settings), clock_);
  const auto found = run_discover(discovery, 4);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "one");
  EXPECT_EQ(found[1].name, "two");
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "at most 2 devices").size(), 1u);
}

// The receive window and time-outs are an hour: only stop() can end this discovery.
TEST_F(DeviceDiscoveryTest, StopEndsARunningDiscoveryAndJoinsItsReceiver) {
  FakeDiscoveryResponder device({reply_bytes(Reply{})});
  auto settings = settings_for(device);
  settings.receive_window = 1h;
  settings.receive_timeout = 1h;
  settings.wait_timeout = 1h;
  DeviceDiscovery discovery(std::move(settings), clock_);
  Background<std::vector<DiscoveredDevice>> run([&] { return discovery.discover(); }, [] {});
  ASSERT_TRUE(verdicts_.await(1));
  ASSERT_TRUE(clock_.await_waiters(1, kDeadline));
  discovery.stop();
  const auto found = run.get();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Finish");

  // Stopped for good: the cache is returned, and no probe goes out.
  clock_.advance(1h);
  const auto initial = discovery.get_last_devices();
  EXPECT_EQ(discovery.get_devices(), initial);
  EXPECT_TRUE(discovery.discover().empty());
  EXPECT_EQ(device.probes(), 1u);
}

TEST_F(DeviceDiscoveryTest, GetDevicesCachesForTheCachePeriodAndSharesOneDiscovery) {
  FakeDiscoveryResponder device({reply_bytes(Reply{})});
  DeviceDiscovery discovery(settings_for(device), clock_);
  auto call = [&] {
    return std::make_unique<Background<DeviceDiscovery::DeviceList>>(
        [&] { return discovery.get_devices(); }, [&] { discovery.stop(); });
  };

  // Within the first period: the initial empty list, and no discovery (which would block here).
  const auto initial = call()->get();
  ASSERT_TRUE(initial);
  EXPECT_TRUE(initial->empty());
  EXPECT_EQ(initial, discovery.get_last_devices());

  // Two callers at once share one discovery.
  clock_.advance(1'000ms);
  auto first = call();
  auto second = call();
  ASSERT_TRUE(device.await_probes(1));
  ASSERT_TRUE(verdicts_.await(1));
  ASSERT_TRUE(clock_.await_waiters(1, kDeadline));
  clock_.advance(discovery.settings().wait_timeout);
  const auto fresh = first->get();
  EXPECT_EQ(second->get(), fresh);
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_EQ(discovery.get_last_devices(), fresh);

  // 500 ms later: the same list object, no probe.
  clock_.advance(500ms);
  EXPECT_EQ(call()->get(), fresh);
  EXPECT_EQ(device.probes(), 1u);

  // Once the period has passed, a new discovery makes a new list.
  clock_.advance(500ms);
  auto third = call();
  ASSERT_TRUE(device.await_probes(2));
  ASSERT_TRUE(verdicts_.await(2));
  ASSERT_TRUE(clock_.await_waiters(1, kDeadline));
  clock_.advance(discovery.settings().wait_timeout);
  const auto newer = third->get();
  EXPECT_NE(newer, fresh);
  EXPECT_EQ(*newer, *fresh);
  EXPECT_EQ(discovery.get_last_devices(), newer);
}

// The discovery port is held by another socket (no address reuse), so it cannot be bound.
TEST_F(DeviceDiscoveryTest, TakenDiscoveryPortListsThisComputerWhenALinkPortIsHeld) {
  Poco::Net::DatagramSocket holder(SocketAddress("127.0.0.1", 0), false);
  Poco::Net::ServerSocket timing_program(SocketAddress("127.0.0.1", 0), 1);
  struct Case {
    std::string label;
    std::vector<std::uint16_t> link_ports;
    bool lists_this_computer;
  };
  const std::vector<Case> cases{
      {"a link port is held", {timing_program.address().port()}, true},
      {"no link port is held", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::CapturedLog log(std::string(DeviceDiscovery::kLoggerName));
    DeviceDiscoverySettings settings;
    settings.broadcast_address = "127.0.0.1";
    settings.bind_address = "127.0.0.1";
    settings.bind_port = holder.address().port();
    settings.local_link_ports = c.link_ports;
    DeviceDiscovery discovery(std::move(settings), clock_);
    // Returns without waiting on the clock: nothing was sent.
    const auto found = discovery.discover();
    const auto port_warnings =
        log.texts(Poco::Message::PRIO_WARNING, "port " + std::to_string(holder.address().port()));
    if (c.lists_this_computer) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].name, DeviceDiscovery::kLocalComputerName);
      EXPECT_EQ(found[0].ipv4_address.toString(), "127.0.0.1");
      EXPECT_EQ(found[0].sender_address.toString(), "127.0.0.1");
      EXPECT_EQ(found[0].port, 0);
      EXPECT_FALSE(found[0].link_kind);
      EXPECT_TRUE(port_warnings.empty());
    } else {
      EXPECT_TRUE(found.empty());
      EXPECT_EQ(port_warnings.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace pacenet::timing
