// Fetches of the link command service from end to end: the fake timing device answers the
// relay's requests with result tables of the records it keeps; the link session decodes them, the
// link data store keeps their rows in SQLite, and what the service queues goes over the real
// WebSocket channel to the fake cloud. What the cloud receives must carry the records and entries
// the device sent, under the ids the device gave them.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_socket_holder.h"
#include "cloud/cloud_socket_text_channel.h"
#include "cloud/link_command_backend.h"
#include "cloud/link_data_store.h"
#include "cloud_test_bed.h"
#include "fake_timing_device/device_records.h"
#include "fake_timing_device/fake_timing_device.h"
#include "timing/event_recorder.h"
#include "timing/link/link_ready_event.h"
#include "timing/service/link_command_service.h"
#include "upload_test_bed.h"

namespace pacenet::cloud {
namespace {

using nlohmann::json;
using timing::LinkCommandService;
using tools::DeviceRecords;

// What the device keeps: an event (10), a record of it with two entries (30), and the two records
// that belong to 30 and are found by its key.
constexpr std::int64_t kEvent = 10;
constexpr std::int64_t kRecord = 30;
const DeviceRecords kDevice({
    {kEvent, std::nullopt, "Evening race", {}},
    {kRecord,
     kEvent,
     "Heat 1",
     {{1, 61'250'000, 7'001, "lap 1"}, {2, 122'900'000, 7'002, "lap 2"}}},
    {41, kRecord, "Runner 41", {}},
    {40, kRecord, "Runner 40", {}},
});

class LinkFetchUploadTest : public CloudTestBed {
 protected:
  LinkFetchUploadTest() {
    holder_ = std::make_unique<CloudSocketHolder>(settings_for(cloud_));
    channel_ = std::make_unique<CloudSocketTextChannel>(*holder_);
    rig_.open(*channel_, connectivity_);
    rig_.settings().set_bool(CloudUploadWorker::kLoginRequiredKey, false);
    rig_.make_worker();
    backend_ = std::make_unique<LinkCommandBackend>(rig_.store(), rig_.worker(), rig_.settings());
    sink_ = std::make_unique<LinkDataStore>(rig_.store(), rig_.worker());

    timing::LinkCommandServiceSettings s;
    s.reply_timeout = kDeadline;  // real time; only reached when an answer is missing
    s.manager.session.link.read_timeout = 30s;
    s.manager.session.link.write_timeout = 5s;
    s.manager.discovery.broadcast_address = "127.0.0.1";
    s.manager.discovery.bind_address = "127.0.0.1";
    s.manager.discovery.bind_port = 0;
    s.link_address = "127.0.0.1:" + std::to_string(device_.port());
    service_ = std::make_unique<LinkCommandService>(*backend_, *backend_, *backend_, app_bus_,
                                                    sink_.get(), nullptr, std::move(s));
    ready_.record<timing::LinkReadyEvent>(service_->get_link_manager().get_link_bus(),
                                          [](const timing::LinkReadyEvent&) { return "ready"; });
    service_->start();  // starts the upload worker too
  }

  ~LinkFetchUploadTest() override {
    ready_.unsubscribe();
    service_->stop();
    sink_->stop();
    holder_->stop();
  }

  std::shared_ptr<timing::TimingLinkSession> session() {
    EXPECT_EQ(ready_.wait_for(1).size(), 1u) << "handshake";
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!service_->current_session() && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    return service_->current_session();
  }

  // The transfers the cloud received, parsed.
  std::vector<json> transfers() const {
    std::vector<json> all;
    for (const std::string& text : cloud_.frames()) all.push_back(json::parse(text));
    return all;
  }
  std::vector<json> transfers_of(const std::string& type) const {
    std::vector<json> found;
    for (json& transfer : transfers()) {
      if (transfer.at("type") == type) found.push_back(std::move(transfer));
    }
    return found;
  }

  // The command names (with their slot) the device was asked, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> names;
    for (const tools::RelayFrame& frame : device_.received()) {
      if (frame.command_name.empty()) continue;
      const auto slot = frame.parameters.find("slot");
      names.push_back(frame.command_name +
                      (slot == frame.parameters.end() ? "" : " " + slot->second));
    }
    return names;
  }

  SwitchConnectivity connectivity_;
  UploadRig rig_;
  std::unique_ptr<CloudSocketHolder> holder_;
  std::unique_ptr<CloudSocketTextChannel> channel_;
  std::unique_ptr<LinkCommandBackend> backend_;
  std::unique_ptr<LinkDataStore> sink_;
  runtime::EventBus app_bus_{runtime::EventBus::Options::default_setup("link-fetch-test")};
  timing::link_test::EventRecorder ready_;
  tools::FakeTimingDevice device_{[] {
    tools::FakeTimingDeviceOptions options;
    options.answer = [](const tools::RelayFrame& frame, const tools::DeviceFrames& frames) {
      return kDevice.answer(frame, frames);
    };
    return options;
  }()};
  std::unique_ptr<LinkCommandService> service_;  // last: it uses everything above
};

TEST_F(LinkFetchUploadTest, FullAndCountedFetchesUploadWhatTheDeviceSentUnderItsIds) {
  connectivity_.set(true);
  const auto link = session();
  ASSERT_NE(link, nullptr);

  // The summary brings the records; the event goes to the cloud as it came.
  service_->fetch_record(link, kEvent);
  // The full fetch: the detail requests, then one per entry the summary counted.
  const auto full = service_->fetch_record_full(link, kRecord, 7);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->record_id, kRecord);
  // The counted fetch by 30's key finds the first record that belongs to 30 (40, not 41, not 30).
  const auto counted = service_->fetch_record_counted(link, kRecord, 5);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->record_id, 40);

  EXPECT_EQ(asked(), (std::vector<std::string>{"query.generic", "fetch.d", "fetch.b", "fetch.e",
                                               "fetch.a", "fetch.c 1", "fetch.c 2", "fetch.a"}));
  // The event, the two entries, the value list of the third detail request, the full row, 30
  // itself (the parent of 40) and the counted row.
  ASSERT_TRUE(cloud_.await_frames(7, kDeadline));
  ASSERT_TRUE(device_.problems().empty()) << device_.problems().front();

  std::map<std::int64_t, std::string> names;  // TimingRecords by record id
  std::vector<json> entries;
  std::vector<std::int64_t> value_lists;  // the records they are of
  for (const json& transfer : transfers_of("record")) {
    const json& data = transfer.at("data");
    const json& record = data.at("record");
    if (data.at("recordKind") == "DetailEntry") {
      entries.push_back(record);
    } else if (data.at("recordKind") == "LinkDataRecord") {
      value_lists.push_back(record.at("value01"));
    } else {
      EXPECT_EQ(data.at("recordKind"), "TimingRecord") << transfer.dump();
      names[data.at("recordId")] = record.at("text01");
    }
  }
  EXPECT_EQ(names,
            (std::map<std::int64_t, std::string>{{kEvent, "Evening race"}, {kRecord, "Heat 1"}}));
  EXPECT_EQ(value_lists, std::vector<std::int64_t>{kRecord});

  // The entries as the device sent them, each naming its record.
  ASSERT_EQ(entries.size(), 2u);
  const auto& sent = kDevice.find(kRecord)->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].at("rowKey"), kRecord);
    EXPECT_EQ(entries[i].at("number01"), sent[i].number);
    EXPECT_EQ(entries[i].at("time01"), sent[i].time_us);
    EXPECT_EQ(entries[i].at("key02"), sent[i].key);
    EXPECT_EQ(entries[i].at("value01"), sent[i].label);
  }

  const auto fulls = transfers_of("full");
  ASSERT_EQ(fulls.size(), 1u);
  EXPECT_EQ(fulls[0].at("reference"), std::to_string(kRecord));
  EXPECT_EQ(fulls[0].at("data").at("recordId"), kRecord);
  EXPECT_EQ(fulls[0].at("data").at("value"), 7);
  EXPECT_EQ(fulls[0].at("data").at("record").at("text01"), "Heat 1");

  // One counted row, about the record found (40) with the device's content; none about the key.
  const auto counts = transfers_of("counted");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].at("reference"), "40");
  EXPECT_EQ(counts[0].at("data").at("recordId"), 40);
  EXPECT_EQ(counts[0].at("data").at("count"), 5);
  EXPECT_EQ(counts[0].at("data").at("record").at("text01"), "Runner 40");
  EXPECT_TRUE(transfers_of("firstKey").empty());

  // The per-entry details are kept (not sent) as the details of 30.
  for (std::int32_t number : {1, 2}) {
    const auto detail = rig_.store().find(DeviceRecords::detail_id(kRecord, number));
    ASSERT_TRUE(detail) << number;
    EXPECT_EQ(detail->kind, app::StoredRecordKind::kDetailRecord);
    EXPECT_EQ(detail->parent_id, kRecord);
    EXPECT_EQ(detail->entry_count, 2);
  }
  EXPECT_TRUE(rig_.await_sent(7));
  EXPECT_EQ(rig_.waiting(), 0);
}

}  // namespace
}  // namespace pacenet::cloud
