// The data path from end to end, all real sockets and files: the fake timing device sends
// frames over TCP to a link session of the link manager; the decoder, the session's listener and
// the link-data coordinator turn them into records; the link data store saves and queues them in
// SQLite in a temporary directory; the upload worker sends them over the WebSocket channel to the
// fake cloud. Every record must arrive once, in order per kind, and every frame be acknowledged,
// also when the device drops the link in the middle of a frame and sends again what it had no
// acknowledgement for. A frame is acknowledged only once its records are committed: a device
// that resends only what was not acknowledged loses nothing, also when the database refuses
// writes for a while.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud_socket_holder.h"
#include "cloud/cloud_socket_text_channel.h"
#include "cloud/link_data_store.h"
#include "cloud_test_bed.h"
#include "fake_timing_device/fake_timing_device.h"
#include "fake_timing_device/go_back_n_stream.h"
#include "support/sqlite_write_lock.h"
#include "timing/link/link_manager.h"
#include "timing/link/link_ready_event.h"
#include "timing/service/link_data_coordinator.h"
#include "upload_test_bed.h"

namespace pacenet::cloud {
namespace {

using tools::Bytes;
using tools::FakeTimingDevice;
using tools::RelayFrameKind;

// One record of the stream, as the device sends it and as the cloud should see it.
struct StreamRecord {
  std::string kind;  // "update", "values" or "list"
  std::int64_t id;
  Bytes frame;
};

// The records in the cloud's frames, per kind, in arrival order.
std::map<std::string, std::vector<std::int64_t>> arrived(const tools::FakeCloud& cloud) {
  std::map<std::string, std::vector<std::int64_t>> by_kind;
  for (const std::string& text : cloud.frames()) {
    const auto transfer = nlohmann::json::parse(text);
    const auto& data = transfer.at("data");
    const auto& record = data.at("record");
    if (data.at("recordKind") == "StampedRecord") {
      by_kind["update"].push_back(record.at("rowKey"));
    } else if (record.at("linkTag").is_string()) {  // a value list carries its items there
      by_kind["values"].push_back(record.at("value01"));
    } else {
      by_kind["list"].push_back(record.at("value01"));
    }
  }
  return by_kind;
}

class LinkEndToEndTest : public CloudTestBed {
 protected:
  LinkEndToEndTest() {
    timing::LinkManagerSettings link;
    link.session.link.read_timeout = 30s;
    link.session.acknowledge_after_storing = true;
    link.session.link.write_timeout = 5s;
    link.discovery.broadcast_address = "127.0.0.1";
    link.discovery.bind_address = "127.0.0.1";
    link.discovery.bind_port = 0;
    link.clock = &link_clock_;
    manager_ = std::make_unique<timing::LinkManager>(link);
    ready_ = manager_->get_link_bus().subscribe<timing::LinkReadyEvent>(
        [this](const timing::LinkReadyEvent&) {
          std::lock_guard lock(mutex_);
          ++handshakes_;
          changed_.notify_all();
        });

    holder_ = std::make_unique<CloudSocketHolder>(settings_for(cloud_));
    channel_ = std::make_unique<CloudSocketTextChannel>(*holder_);
    // Short, so that a commit against a held write lock fails quickly.
    rig_.db().config().busy_timeout = 200ms;
    rig_.open(*channel_, connectivity_);
    rig_.settings().set_bool(CloudUploadWorker::kLoginRequiredKey, false);
    rig_.make_worker();
    store_ = std::make_unique<LinkDataStore>(rig_.store(), rig_.worker(), LinkDataStoreSettings{},
                                             rig_.clock());
    timing::LinkDataCoordinatorSettings coordinator;
    coordinator.value_kind_code = 2;  // the kind of value list the fake device sends
    coordinator_ = std::make_unique<timing::LinkDataCoordinator>(
        manager_->get_link_bus(), store_.get(), nullptr, nullptr, nullptr, rig_.clock(),
        coordinator);
    rig_.worker().start();
  }

  ~LinkEndToEndTest() override {
    manager_->stop();
    coordinator_->stop();
    ready_.unsubscribe();
    rig_.worker().stop();
    store_->stop();
    holder_->stop();
  }

  // Connects the session and waits for its `connection`-th handshake.
  void connect() {
    session_ = manager_->create_link_session("127.0.0.1", Poco::Net::IPAddress("127.0.0.1"),
                                             device_.port(), timing::LinkKind::kSecondKind);
    manager_->register_session(session_);
    session_->connect();
    ASSERT_TRUE(await_handshakes(1));
  }

  bool await_handshakes(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return handshakes_ >= count; });
  }

  // Three kinds of record, interleaved: record updates, value lists, record lists.
  std::vector<StreamRecord> stream(int per_kind) {
    const auto frames = device_.frames();
    std::vector<StreamRecord> records;
    for (int i = 0; i < per_kind; ++i) {
      records.push_back(
          {"update", 1'000 + i, frames.record_update(true, 1'000 + i, i, "r" + std::to_string(i))});
      records.push_back(
          {"values", 2'000 + i, frames.value_list(2'000 + i, "v" + std::to_string(i))});
      records.push_back(
          {"list", 3'000 + i, frames.record_list(7, {static_cast<std::uint32_t>(3'000 + i)})});
    }
    return records;
  }

  static Bytes joined(const std::vector<StreamRecord>& records, std::size_t from, std::size_t to) {
    Bytes bytes;
    for (std::size_t i = from; i < to; ++i) {
      bytes.insert(bytes.end(), records[i].frame.begin(), records[i].frame.end());
    }
    return bytes;
  }

  static std::map<std::string, std::vector<std::int64_t>> expected(
      const std::vector<StreamRecord>& records) {
    std::map<std::string, std::vector<std::int64_t>> by_kind;
    for (const auto& r : records) by_kind[r.kind].push_back(r.id);
    return by_kind;
  }

  // Waits until the link bus has handled everything published before; then no more is queued.
  void settle_link_bus() {
    struct Marker {};
    bool seen = false;
    auto marker = manager_->get_link_bus().subscribe<Marker>([&](const Marker&) {
      std::lock_guard lock(mutex_);
      seen = true;
      changed_.notify_all();
    });
    manager_->get_link_bus().publish(Marker{});
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, kDeadline, [&] { return seen; }));
  }

  // Every queue row there is, whatever its state.
  std::int64_t queue_rows() {
    using S = app::CloudQueueStatus;
    return rig_.queue().count({S::kNew, S::kFirstRetry, S::kSecondRetry, S::kSent, S::kFailed});
  }

  bool await_acks(std::size_t count) {
    return device_.await_received(
        [&](const std::vector<tools::RelayFrame>& frames) {
          return static_cast<std::size_t>(std::count_if(
                     frames.begin(), frames.end(),
                     [](const auto& f) { return f.kind == RelayFrameKind::kEmptyAck; })) >= count;
        },
        kDeadline);
  }

  // The link manager's next reconnect, and the handshake of connection `connection`.
  void reconnect(int connection) {
    ASSERT_TRUE(link_clock_.await_waiters(1, kDeadline));
    link_clock_.advance(6'000ms);  // the period and its jitter
    ASSERT_TRUE(device_.await_announcement(kDeadline, connection));
    ASSERT_TRUE(await_handshakes(connection));
  }

  // A device that counts acknowledgements, streaming record lists whose one record is 5000 + i.
  static tools::GoBackNStream::FrameOf list_frames() {
    return [](const tools::DeviceFrames& frames, std::size_t i) {
      return frames.record_list(7, {static_cast<std::uint32_t>(5'000 + i)});
    };
  }
  static std::vector<std::int64_t> list_ids(std::size_t count) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(5'000 + static_cast<std::int64_t>(i));
    return ids;
  }

  bool await_acknowledged(const tools::GoBackNStream& stream, std::size_t count) {
    return device_.await_condition([&] { return stream.acknowledged() >= count; }, kDeadline);
  }

  runtime::ManualClock link_clock_;
  std::unique_ptr<timing::LinkManager> manager_;
  runtime::EventBus::Subscription ready_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int handshakes_ = 0;  // guarded by mutex_

  UploadRig rig_;
  SwitchConnectivity connectivity_;
  std::unique_ptr<CloudSocketHolder> holder_;
  std::unique_ptr<CloudSocketTextChannel> channel_;
  std::unique_ptr<LinkDataStore> store_;
  std::unique_ptr<timing::LinkDataCoordinator> coordinator_;
  FakeTimingDevice device_;
  std::shared_ptr<timing::TimingLinkSession> session_;
};

TEST_F(LinkEndToEndTest, EveryRecordReachesTheCloudOnceInOrderAndEveryFrameIsAcknowledged) {
  connect();
  const auto records = stream(40);
  // Part in one write, part in small pieces that split frames across reads.
  const std::size_t half = records.size() / 2;
  ASSERT_TRUE(device_.send(joined(records, 0, half)));
  ASSERT_TRUE(device_.send_pieces(joined(records, half, records.size()), 97));

  ASSERT_TRUE(cloud_.await_frames(records.size(), kDeadline))
      << cloud_.frames().size() << " of " << records.size();
  ASSERT_TRUE(await_acks(records.size()));
  EXPECT_EQ(arrived(cloud_), expected(records));
  EXPECT_EQ(device_.count(RelayFrameKind::kEmptyAck), records.size());
  EXPECT_TRUE(device_.problems().empty());
  settle_link_bus();
  EXPECT_EQ(queue_rows(), static_cast<std::int64_t>(records.size()));
  EXPECT_EQ(store_->pending(), 0u);
}

TEST_F(LinkEndToEndTest, ALinkDroppedMidFrameLosesNothingAndDoublesNothing) {
  connect();
  const auto records = stream(30);
  const std::size_t cut = records.size() / 2;
  // The first half, then the start of the next frame, then the device drops the link.
  Bytes first = joined(records, 0, cut);
  first.insert(first.end(), records[cut].frame.begin(), records[cut].frame.begin() + 40);
  ASSERT_TRUE(device_.send(first));
  ASSERT_TRUE(await_acks(cut / 2)) << "the relay reads while the device writes";
  ASSERT_TRUE(device_.close_connection());
  ASSERT_LE(device_.count(RelayFrameKind::kEmptyAck), cut);

  // The link manager reconnects after its period. An acknowledgement does not say which frame it
  // answers, and the relay's decoder takes the frames of one read by kind, not in stream order;
  // so the device cannot tell which frames were handled and sends the whole stream again. What
  // the relay handled already must not be doubled.
  ASSERT_TRUE(link_clock_.await_waiters(1, kDeadline));
  link_clock_.advance(6'000ms);
  ASSERT_TRUE(device_.await_announcement(kDeadline, 2));
  ASSERT_TRUE(await_handshakes(2));
  const std::size_t acks_before = device_.count(RelayFrameKind::kEmptyAck);
  // The same records, addressed to the relay's new session.
  const auto again = stream(30);
  ASSERT_TRUE(device_.send_pieces(joined(again, 0, again.size()), 251));

  ASSERT_TRUE(await_acks(acks_before + again.size()));
  ASSERT_TRUE(cloud_.await_frames(records.size(), kDeadline))
      << cloud_.frames().size() << " of " << records.size();
  EXPECT_EQ(arrived(cloud_), expected(records));
  EXPECT_EQ(device_.count(RelayFrameKind::kEmptyAck), acks_before + again.size())
      << "each frame of the second connection acknowledged once";
  EXPECT_EQ(device_.connections(), 2);
  // Nothing more is on its way: a record handled twice would have been queued by now.
  settle_link_bus();
  EXPECT_EQ(queue_rows(), static_cast<std::int64_t>(records.size()));
}

TEST_F(LinkEndToEndTest, ADeviceThatResendsOnlyWhatWasNotAcknowledgedLosesNothing) {
  connect();
  tools::GoBackNStream stream(device_, 90, list_frames());
  ASSERT_EQ(stream.send_next(60, 10), 60u);
  ASSERT_TRUE(await_acknowledged(stream, 20));
  // The device goes away with frames in flight: what it had no acknowledgement for comes again.
  ASSERT_TRUE(device_.close_connection());
  ASSERT_TRUE(device_.await_disconnected(kDeadline));
  const std::size_t acked_first = stream.acknowledged();
  reconnect(2);
  while (!stream.done()) {
    stream.send_next(30, 7);
    ASSERT_TRUE(await_acknowledged(
        stream, std::min<std::size_t>(stream.total(), stream.acknowledged() + 1)));
  }
  ASSERT_TRUE(cloud_.await_frames(90, kDeadline)) << cloud_.frames().size();
  settle_link_bus();
  const auto lists = arrived(cloud_)["list"];
  const std::set<std::int64_t> distinct(lists.begin(), lists.end());
  const auto ids = list_ids(90);
  EXPECT_EQ(distinct, std::set<std::int64_t>(ids.begin(), ids.end()));
  // Only frames sent but not acknowledged before the drop can come twice.
  EXPECT_LE(lists.size(), 90 + (60 - acked_first));
  EXPECT_TRUE(device_.problems().empty());
}

TEST_F(LinkEndToEndTest, ALockedDatabaseAcknowledgesNothingAndTheResentRecordsAreStoredOnce) {
  connect();
  tools::GoBackNStream stream(device_, 5, list_frames());
  {
    test::SqliteWriteLock lock(*rig_.db().config().sqlite_file());
    ASSERT_EQ(stream.send_next(5, 5), 5u);
    // The commit fails: no acknowledgement, and the relay ends the link so that the device sends
    // the frames again on the next one.
    ASSERT_TRUE(device_.await_disconnected(kDeadline));
    EXPECT_EQ(device_.acks_on(1), 0u);
    ASSERT_TRUE(store_->flush(kDeadline));
    EXPECT_EQ(store_->pending(), 0u) << "nothing waits in memory for the database";
  }
  reconnect(2);
  ASSERT_EQ(stream.send_next(5, 5), 5u);
  ASSERT_TRUE(await_acknowledged(stream, 5));
  ASSERT_TRUE(cloud_.await_frames(5, kDeadline));
  settle_link_bus();
  EXPECT_EQ(arrived(cloud_)["list"], list_ids(5));
  EXPECT_EQ(queue_rows(), 5);
  EXPECT_EQ(rig_.store().count(), 5);
}

}  // namespace
}  // namespace pacenet::cloud
