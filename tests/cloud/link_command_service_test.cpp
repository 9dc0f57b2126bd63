// The link command service against the fake timing device on loopback, over a real SQLite store
// and upload queue (LinkCommandBackend, LinkDataStore). Reply waits run on a ManualClock of their
// own, so a 40 s time-out is a clock step; the upload worker has its own clock and is kept from
// sending (no cloud reachable), so its rows stay where the service put them.

#include "timing/service/link_command_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/link_command_backend.h"
#include "cloud/link_command_settings.h"
#include "cloud/link_data_store.h"
#include "core/app_config.h"
#include "fake_timing_device/fake_timing_device.h"
#include "fake_timing_device/request_answers.h"
#include "support/captured_log.h"
#include "timing/event_recorder.h"
#include "timing/link/link_ready_event.h"
#include "timing/service/app_control_event.h"
#include "upload_test_bed.h"

namespace pacenet::cloud {
namespace {

using namespace std::chrono_literals;
using timing::AppControlEvent;
using timing::AppControlKind;
using timing::LinkCommandException;
using timing::LinkCommandFault;
using timing::LinkCommandService;
using timing::LinkCommandServiceSettings;
using timing::LinkQueuedEntry;
using timing::link_test::EventRecorder;
using tools::FakeTimingDevice;
using tools::RelayFrame;
using tools::RelayFrameKind;

constexpr auto kReply = 1'000ms;  // the reply time-out of the tests

// What the device was asked, one text per command: the query's name (with its slot), "cmd49 ID"
// for the record-value command, "cancel VALUE" for the long-id command.
std::string describe(const RelayFrame& frame) {
  if (!frame.command_name.empty()) {
    const auto slot = frame.parameters.find("slot");
    return frame.command_name + (slot == frame.parameters.end() ? "" : " " + slot->second);
  }
  if (frame.command_kind == 0x49) return "cmd49 " + std::to_string(frame.request_id.value_or(-1));
  if (frame.command_kind == 0x22) return "cancel " + std::to_string(frame.value.value_or(-1));
  return "kind " + std::to_string(frame.command_kind);
}

// A small hook that counts what reaches it.
class CountingHook final : public timing::LinkServiceHook {
 public:
  void start() override { ++starts; }
  void stop() override { ++stops; }
  void on_forward(std::int32_t status_code, std::int64_t owner_id,
                  std::int64_t record_id) override {
    std::lock_guard lock(mutex);
    forwarded.push_back({status_code, owner_id, record_id});
  }
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::mutex mutex;
  std::vector<std::tuple<std::int32_t, std::int64_t, std::int64_t>> forwarded;
};

class LinkCommandServiceTest : public ::testing::Test {
 protected:
  LinkCommandServiceTest() {
    connectivity_.set(false);  // rows stay NEW: the tests read them back
    rig_.open(channel_, connectivity_);
    rig_.make_worker();
    backend_ = std::make_unique<LinkCommandBackend>(rig_.store(), rig_.worker(), rig_.settings());
    sink_ = std::make_unique<LinkDataStore>(rig_.store(), rig_.worker());
    // The coordinator's own announcements (LINK_DATA_*) come with every handshake; the tests
    // watch what the service announces.
    controls_subscription_ = app_bus_.subscribe<AppControlEvent>([this](const AppControlEvent& e) {
      const std::string name(timing::enum_name(e.kind()));
      if (name.rfind("LINK_DATA", 0) != 0) controls_.add(name);
    });
  }

  ~LinkCommandServiceTest() override {
    if (service_) service_->stop();
    controls_subscription_.unsubscribe();
    service_.reset();
    sink_->stop();
  }

  LinkCommandServiceSettings settings() {
    LinkCommandServiceSettings s;
    s.reply_timeout = kReply;
    s.manager.session.link.read_timeout = 30s;
    s.manager.session.link.write_timeout = 5s;
    s.manager.discovery.broadcast_address = "127.0.0.1";
    s.manager.discovery.bind_address = "127.0.0.1";
    s.manager.discovery.bind_port = 0;
    s.manager.clock = &link_manager_clock_;
    return s;
  }

  // A new service (the one before it stopped and gone).
  LinkCommandService& make_service(LinkCommandServiceSettings s) {
    if (service_) service_->stop();
    ready_.reset();
    service_.reset();
    service_ = std::make_unique<LinkCommandService>(*backend_, *backend_, *backend_, app_bus_,
                                                    sink_.get(), nullptr, std::move(s), clock_);
    ready_ = std::make_unique<EventRecorder>();
    ready_->record<timing::LinkReadyEvent>(service_->get_link_manager().get_link_bus(),
                                           [](const timing::LinkReadyEvent&) { return "ready"; });
    return *service_;
  }

  // Waits until the manager hands out a connected session after `handshakes` handshakes.
  std::shared_ptr<timing::TimingLinkSession> await_session(std::size_t handshakes) {
    EXPECT_EQ(ready_->wait_for(handshakes).size(), handshakes) << "handshake";
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!service_->current_session() && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    EXPECT_NE(service_->current_session(), nullptr);
    return service_->current_session();
  }

  // The service, started with a link to the device; returns the session once its handshake is
  // done and the manager hands it out.
  std::shared_ptr<timing::TimingLinkSession> start_linked(LinkCommandServiceSettings s) {
    s.link_address = "127.0.0.1:" + std::to_string(device_.port());
    make_service(std::move(s)).start();
    return await_session(1);
  }
  std::shared_ptr<timing::TimingLinkSession> start_linked() { return start_linked(settings()); }

  // Answers every request but those named here (by describe()'s first word).
  void keep_silent(std::set<std::string> names) {
    std::lock_guard lock(answer_mutex_);
    silent_ = std::move(names);
  }

  tools::Bytes answer(const RelayFrame& frame, const tools::DeviceFrames& frames) {
    if (frame.kind != RelayFrameKind::kCommand) return {};
    const std::string text = describe(frame);
    {
      std::lock_guard lock(answer_mutex_);
      asked_.push_back(text);
    }
    asked_changed_.notify_all();
    {
      std::lock_guard lock(answer_mutex_);
      if (silent_.count(text.substr(0, text.find(' ')))) return {};
    }
    return tools::answer_request(frame, frames);
  }

  // The commands the device was sent so far, as describe() gives them.
  std::vector<std::string> asked() {
    std::lock_guard lock(answer_mutex_);
    return asked_;
  }
  // Waits until the device was asked `name` (describe()'s first word) and the service waits on
  // the clock for its reply. Earlier requests were answered before it was sent, so the one wait
  // under way is its own.
  bool await_wait_for(const std::string& name) {
    {
      std::unique_lock lock(answer_mutex_);
      if (!asked_changed_.wait_for(lock, 10s, [&] {
            return std::any_of(asked_.begin(), asked_.end(), [&](const std::string& text) {
              return text.substr(0, text.find(' ')) == name;
            });
          })) {
        return false;
      }
    }
    return clock_.await_waiters(1, 10s);
  }
  bool await_asked(std::size_t count) {
    std::unique_lock lock(answer_mutex_);
    return asked_changed_.wait_for(lock, 10s, [&] { return asked_.size() >= count; });
  }

  // A stored record with the keys the look-ups go by.
  void store(std::int64_t id, std::optional<std::int64_t> parent = std::nullopt,
             std::optional<std::int64_t> first_key = std::nullopt,
             std::optional<std::int64_t> second_key = std::nullopt,
             app::StoredRecordKind kind = app::StoredRecordKind::kTimingRecord,
             std::optional<std::int32_t> entry_count = std::nullopt) {
    app::StoredRecord record;
    record.record_id = id;
    record.kind = kind;
    record.parent_id = parent;
    record.first_key = first_key;
    record.second_key = second_key;
    record.entry_count = entry_count;
    record.created_utc_ms = rig_.clock().now_utc_ms() + id;  // later ids are newer
    rig_.store().save(record);
  }

  std::optional<app::CloudQueueEntity> row(app::CloudQueueKind kind, std::int64_t record_id) {
    return rig_.worker().find_entry(kind, record_id);
  }

  // A call on a thread of its own while the test steps the clock. Should the test end early (a
  // failed assertion), the service is stopped so that the call's wait ends and the thread joins.
  class Background {
   public:
    Background(LinkCommandService& service, std::future<std::optional<LinkCommandFault>> result)
        : service_(service), result_(std::move(result)) {}
    Background(Background&&) = default;
    ~Background() {
      if (result_.valid() && result_.wait_for(0s) != std::future_status::ready) service_.stop();
    }
    // The fault the call ended with; none when it returned.
    std::optional<LinkCommandFault> get() { return result_.get(); }

   private:
    LinkCommandService& service_;
    std::future<std::optional<LinkCommandFault>> result_;
  };

  template <class F>
  Background in_background(F call) {
    return Background(*service_,
                      std::async(std::launch::async, [call]() -> std::optional<LinkCommandFault> {
                        try {
                          call();
                          return std::nullopt;
                        } catch (const LinkCommandException& e) {
                          return e.fault();
                        }
                      }));
  }

  RecordingChannel channel_;
  SwitchConnectivity connectivity_;
  UploadRig rig_;
  std::unique_ptr<LinkCommandBackend> backend_;
  std::unique_ptr<LinkDataStore> sink_;
  runtime::ManualClock clock_;               // the service's reply waits
  runtime::ManualClock link_manager_clock_;  // the reconnector's period
  runtime::EventBus app_bus_{runtime::EventBus::Options::default_setup("link-command-test")};
  EventRecorder controls_;
  runtime::EventBus::Subscription controls_subscription_;
  std::unique_ptr<EventRecorder> ready_;  // the handshakes of the current service's link

  std::mutex answer_mutex_;
  std::condition_variable asked_changed_;
  std::set<std::string> silent_;    // guarded by answer_mutex_
  std::vector<std::string> asked_;  // guarded by answer_mutex_
  FakeTimingDevice device_{[this] {
    tools::FakeTimingDeviceOptions options;
    options.answer = [this](const RelayFrame& f, const tools::DeviceFrames& d) {
      return answer(f, d);
    };
    return options;
  }()};
  std::unique_ptr<LinkCommandService> service_;  // last: it uses everything above
};

// ---- Fetches --------------------------------------------------------------------------------

TEST_F(LinkCommandServiceTest, FetchRecordWaitsForTheSummaryThenQueuesTheStoredRecord) {
  store(500);
  const auto session = start_linked();
  const LinkQueuedEntry entry = service_->fetch_record(session, 500);
  EXPECT_EQ(asked(), std::vector<std::string>{"query.generic"});
  const auto queued = row(app::CloudQueueKind::kRecord, 500);
  ASSERT_TRUE(queued);
  EXPECT_EQ(entry, (LinkQueuedEntry{queued->id, 500}));
  EXPECT_EQ(service_->get_coordinator().listener_count(), 0u);
  EXPECT_EQ(service_->waits_in_flight(), 0u);

  service_->fetch_record(nullptr, 500, false);
  EXPECT_EQ(asked().size(), 1u) << "without a wait nothing is sent";
}

TEST_F(LinkCommandServiceTest, FetchByKeyQueuesTheParentOnceThenTheRecordFoundByItsKey) {
  store(10);          // the parent
  store(20, 10, 77);  // found by first key 77
  store(21, 10, std::nullopt, 88,
        app::StoredRecordKind::kCompactTimingRecord);  // found by second key 88
  const auto session = start_linked();

  const auto first = service_->fetch_record_by_first_key(session, 77);
  EXPECT_EQ(first.record_id, 20);
  const auto parent_row = row(app::CloudQueueKind::kRecord, 10);
  ASSERT_TRUE(parent_row) << "the parent goes first, without a wait";
  EXPECT_EQ(row(app::CloudQueueKind::kFirstKey, 20)->id, first.entry_id);

  const auto second = service_->fetch_record_by_second_key(session, 88);
  EXPECT_EQ(second.record_id, 21);
  EXPECT_EQ(row(app::CloudQueueKind::kRecord, 10)->id, parent_row->id)
      << "a parent already queued is not queued again";

  // Counted: one COUNTED row, about the record found by the key (20), not about the key.
  const auto rows_before = rig_.waiting();
  const auto counted = service_->fetch_record_counted(session, 77, 5);
  ASSERT_TRUE(counted);
  const auto counted_row = row(app::CloudQueueKind::kCounted, 20);
  ASSERT_TRUE(counted_row);
  EXPECT_EQ(counted->record_id, 20);
  EXPECT_EQ(std::get<app::CountedQueueFields>(counted_row->fields).count, 5);
  EXPECT_EQ(rig_.waiting(), rows_before + 1) << "no FIRST_KEY row besides";
  EXPECT_FALSE(row(app::CloudQueueKind::kCounted, 77));
  EXPECT_EQ(service_->fetch_record_counted(session, LinkCommandService::kNone, 5), std::nullopt);

  EXPECT_EQ(asked(), (std::vector<std::string>{"fetch.a", "fetch.b", "fetch.a"}));
  EXPECT_EQ(service_->get_coordinator().listener_count(), 0u);
}

TEST_F(LinkCommandServiceTest, AParentThatCouldNotBeSentIsQueuedAgain) {
  store(10);
  store(20, 10, 77);
  const auto session = start_linked();
  const auto failed = rig_.worker().enqueue_record(*rig_.store().find(10));
  rig_.queue().set_status(failed.id, app::CloudQueueStatus::kFailed, rig_.clock().now_utc_ms(),
                          "cannot be mapped", false);
  service_->fetch_record_by_first_key(session, 77);
  EXPECT_NE(row(app::CloudQueueKind::kRecord, 10)->id, failed.id);
}

TEST_F(LinkCommandServiceTest, FetchesOfWhatTheStoreLacksFailWithoutAskingTheDevice) {
  store(10);
  store(30, std::nullopt, 31);  // no parent
  store(40, 41, 42);            // parent 41 not stored
  const auto session = start_linked();
  struct Case {
    const char* name;
    std::function<void()> call;
    LinkCommandFault fault;
  };
  LinkCommandService& s = *service_;
  const Case cases[] = {
      {"record not stored", [&] { s.fetch_record(session, 999, false); },
       LinkCommandFault::kNotStored},
      {"no record by first key", [&] { s.fetch_record_by_first_key(session, 5); },
       LinkCommandFault::kNotStored},
      {"no record by second key", [&] { s.fetch_record_by_second_key(session, 5); },
       LinkCommandFault::kNotStored},
      {"no parent", [&] { s.fetch_record_by_first_key(session, 31); },
       LinkCommandFault::kNotStored},
      {"parent not stored", [&] { s.fetch_record_counted(session, 42, 1); },
       LinkCommandFault::kNotStored},
      {"full of a record not stored", [&] { s.fetch_record_full(session, 999, 1); },
       LinkCommandFault::kNotStored},
      {"no session", [&] { s.fetch_record(nullptr, 10); }, LinkCommandFault::kNoSession},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no failure";
    } catch (const LinkCommandException& e) {
      EXPECT_EQ(e.fault(), c.fault) << e.what();
    }
  }
  EXPECT_TRUE(asked().empty());
  EXPECT_EQ(rig_.waiting(), 0) << "nothing queued";
}

TEST_F(LinkCommandServiceTest, FullFetchChainsTheDetailRequestsAndOnePerStoredEntry) {
  struct Case {
    std::int32_t entries;
    std::vector<std::string> per_entry;
  };
  const Case cases[] = {
      {2, {"fetch.c 1", "fetch.c 2"}},
      {0, {}},
      {5, {"fetch.c 1", "fetch.c 2", "fetch.c 3"}},  // capped at 3
  };
  auto s = settings();
  s.max_chained_entries = 3;
  const auto session = start_linked(s);
  store(10);
  std::int64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    ++id;
    store(id, 10);
    // The record that counts id's entries.
    store(id + 1'000, id, std::nullopt, std::nullopt, app::StoredRecordKind::kDetailRecord,
          c.entries);
    const std::size_t before = asked().size();
    const auto entry = service_->fetch_record_full(session, id, 9);
    ASSERT_TRUE(entry);
    std::vector<std::string> expected{"fetch.d", "fetch.b", "fetch.e", "fetch.a",
                                      "cmd49 " + std::to_string(id)};
    expected.insert(expected.end(), c.per_entry.begin(), c.per_entry.end());
    const auto all = asked();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        expected);
    const auto full = row(app::CloudQueueKind::kFull, id);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, entry->entry_id);
    EXPECT_EQ(std::get<app::FullQueueFields>(full->fields).value, 9);
  }
  EXPECT_EQ(service_->fetch_record_full(session, LinkCommandService::kNone, 1), std::nullopt);
  EXPECT_EQ(service_->get_coordinator().listener_count(), 0u);
}

// ---- Waits that end without a reply ---------------------------------------------------------

TEST_F(LinkCommandServiceTest, ATimeOutLeavesNoListenerAndALateReplyIsIgnored) {
  store(10);
  store(21, 10, std::nullopt, 88, app::StoredRecordKind::kCompactTimingRecord);
  const auto session = start_linked();
  keep_silent({"fetch.b"});
  auto call = in_background([&] { service_->fetch_record_by_second_key(session, 88); });
  ASSERT_TRUE(await_wait_for("fetch.b"));
  EXPECT_EQ(service_->get_coordinator().listener_count(), 1u);
  clock_.advance(kReply - 1ms);
  ASSERT_TRUE(clock_.await_waiters(1, 10s)) << "still waiting just before the time-out";
  clock_.advance(1ms);
  EXPECT_EQ(call.get(), LinkCommandFault::kTimeout);
  EXPECT_EQ(service_->get_coordinator().listener_count(), 0u);
  EXPECT_EQ(service_->waits_in_flight(), 0u);
  EXPECT_EQ(session->pending_request_count(), 0u) << "the unanswered request is forgotten";
  EXPECT_FALSE(row(app::CloudQueueKind::kFirstKey, 21));

  // The reply that comes after all meets no listener; the link and the service go on.
  const auto received = device_.received();
  const auto late = std::find_if(received.rbegin(), received.rend(),
                                 [](const RelayFrame& f) { return f.command_name == "fetch.b"; });
  ASSERT_NE(late, received.rend());
  ASSERT_TRUE(device_.send(device_.frames().empty_table(late->sequence_number)));
  keep_silent({});
  EXPECT_EQ(service_->fetch_record_by_second_key(session, 88).record_id, 21);
  EXPECT_TRUE(device_.problems().empty());
}

TEST_F(LinkCommandServiceTest, TheThirdDetailWaitsFiveTimeOuts) {
  store(10);
  store(30, 10);
  const auto session = start_linked();
  keep_silent({"cmd49"});
  auto call = in_background([&] { service_->fetch_record_full(session, 30, 1); });
  ASSERT_TRUE(await_wait_for("cmd49"));
  clock_.advance(5 * kReply - 1ms);
  ASSERT_TRUE(clock_.await_waiters(1, 10s)) << "still waiting";
  clock_.advance(1ms);
  EXPECT_EQ(call.get(), LinkCommandFault::kTimeout);
  EXPECT_FALSE(row(app::CloudQueueKind::kFull, 30));
}

TEST_F(LinkCommandServiceTest, OneDeadlineBoundsTheWholeChain) {
  store(10);
  store(30, 10);
  auto s = settings();
  s.chained_fetch_deadline = kReply / 2;  // shorter than any one wait
  const auto session = start_linked(s);
  keep_silent({"fetch.e"});
  auto call = in_background([&] { service_->fetch_record_full(session, 30, 1); });
  ASSERT_TRUE(await_wait_for("fetch.e"));
  clock_.advance(kReply / 2);
  EXPECT_EQ(call.get(), LinkCommandFault::kDeadline);
  EXPECT_FALSE(row(app::CloudQueueKind::kFull, 30));
  EXPECT_EQ(service_->get_coordinator().listener_count(), 0u);
}

TEST_F(LinkCommandServiceTest, ALinkDropOrAStopWakesTheWaiter) {
  store(500);
  const auto session = start_linked();
  keep_silent({"query.generic"});
  {
    auto call = in_background([&] { service_->fetch_record(session, 500); });
    ASSERT_TRUE(clock_.await_waiters(1, 10s));
    ASSERT_TRUE(device_.reset_connection());
    EXPECT_EQ(call.get(), LinkCommandFault::kAborted) << "long before the time-out";
    EXPECT_EQ(service_->get_coordinator().listener_count(), 0u);
  }
  // The manager brings the link back after its period...
  ASSERT_TRUE(link_manager_clock_.await_waiters(1, 10s));
  link_manager_clock_.advance(6'000ms);  // the reconnect period and its jitter
  ASSERT_EQ(await_session(2), session) << "the same session, reconnected";
  // ...and the service's stop ends a wait at once too.
  auto call = in_background([&] { service_->fetch_record(session, 500); });
  ASSERT_TRUE(clock_.await_waiters(1, 10s));
  service_->stop();
  EXPECT_EQ(call.get(), LinkCommandFault::kStopped);
  EXPECT_THROW(service_->fetch_record(session, 500), LinkCommandException);
}

TEST_F(LinkCommandServiceTest, ALinkThatIsNotUpAtStartIsLeftToTheReconnector) {
  ASSERT_TRUE(device_.stop_accepting());
  auto s = settings();
  s.link_address = "127.0.0.1:" + std::to_string(device_.port());
  make_service(s).start();  // the refused connect is no start failure
  EXPECT_EQ(service_->current_session(), nullptr);
  ASSERT_TRUE(device_.start_accepting());
  ASSERT_TRUE(link_manager_clock_.await_waiters(1, 10s));
  link_manager_clock_.advance(6'000ms);  // the reconnect period and its jitter
  EXPECT_NE(await_session(1), nullptr);
}

TEST_F(LinkCommandServiceTest, AHostThatDoesNotResolveIsTriedAgainWithLongerPausesAndToldOnce) {
  test::CapturedLog log("timing.link.command");
  auto s = settings();
  s.link_address = "pacenet-relay-test.invalid:51738";
  s.manager.reconnect_period = runtime::Millis(10'000);
  make_service(s).start();  // a name the network does not know yet is no start failure
  EXPECT_EQ(service_->link_address_attempts(), 1u);
  // The pause doubles from the reconnect period up to a minute.
  std::uint64_t attempts = 1;
  for (const runtime::Millis pause : {10'000ms, 20'000ms, 40'000ms, 60'000ms, 60'000ms}) {
    ASSERT_TRUE(clock_.await_waiters(1, 10s)) << "the retry waits out its pause";
    clock_.advance(pause - 1ms);
    ASSERT_TRUE(clock_.await_waiters(1, 10s));
    EXPECT_EQ(service_->link_address_attempts(), attempts) << "tried before its pause";
    clock_.advance(1ms);
    ++attempts;
    ASSERT_TRUE(clock_.await_waiters(1, 10s));
    EXPECT_EQ(service_->link_address_attempts(), attempts) << "not tried after its pause";
  }
  EXPECT_EQ(service_->current_session(), nullptr);
  service_->stop();  // ends the retry during its wait
  EXPECT_EQ(service_->link_address_attempts(), attempts);
  // Six look-ups with the same answer: one warning.
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "does not resolve").size(), 1u);
}

// ---- Selection ------------------------------------------------------------------------------

TEST_F(LinkCommandServiceTest, ASelectionIsActivatedOnTheSelectionThreadAndClearedWithItsHandles) {
  store(10);
  store(20, 10);
  store(21, 10, std::nullopt, 20,
        app::StoredRecordKind::kCompactTimingRecord);  // 20's record by its second key
  const auto session = start_linked();
  EXPECT_TRUE(service_->select_record(20));
  EXPECT_EQ(service_->get_selected_id(), 20);
  ASSERT_EQ(controls_.wait_for(1), std::vector<std::string>{"SELECTION_DONE"});
  EXPECT_EQ(rig_.store().current_id(), 20);
  EXPECT_EQ(rig_.worker().live_id(), 20);
  // The parent with a summary wait (the record was stored already), the record by its second
  // key, then the two live subscriptions.
  ASSERT_TRUE(await_asked(4));
  ASSERT_EQ(asked(), (std::vector<std::string>{"query.generic", "fetch.b", "fetch.d", "fetch.d"}));
  EXPECT_TRUE(row(app::CloudQueueKind::kRecord, 10));
  EXPECT_TRUE(row(app::CloudQueueKind::kFirstKey, 21));
  const auto first = service_->first_handle();
  const auto second = service_->second_handle();
  EXPECT_NE(first, -1);
  EXPECT_NE(second, -1);
  EXPECT_EQ(service_->get_last_failed_id(), 0);

  EXPECT_TRUE(service_->select_record(20)) << "the same id changes nothing";
  EXPECT_TRUE(service_->select_record(LinkCommandService::kNone));
  ASSERT_EQ(controls_.wait_for(2).back(), "SELECTION_CLEARED");
  ASSERT_TRUE(await_asked(6));
  const auto cancels = asked();
  EXPECT_EQ(std::set<std::string>(cancels.begin() + 4, cancels.end()),
            (std::set<std::string>{"cancel " + std::to_string(first),
                                   "cancel " + std::to_string(second)}));
  EXPECT_EQ(service_->first_handle(), -1);
  EXPECT_EQ(service_->second_handle(), -1);
  EXPECT_EQ(rig_.store().current_id(), -1);

  EXPECT_TRUE(service_->select_record(LinkCommandService::kNone));
  EXPECT_EQ(controls_.wait_for(3).back(), "SELECTION_CLEARED") << "also with nothing selected";
}

TEST_F(LinkCommandServiceTest, TheLatestSelectionWinsAndStopJoinsAnActivationThatWaits) {
  store(10);
  store(20, 10);  // neither has a record by its second key yet
  store(30, 10);
  const auto session = start_linked();
  keep_silent({"fetch.b"});
  service_->select_record(20);
  ASSERT_TRUE(await_wait_for("fetch.b")) << "20's activation waits for its second-key reply";
  keep_silent({});
  service_->select_record(30);  // cuts 20's wait short; 30 is activated next
  ASSERT_EQ(controls_.wait_for(1), std::vector<std::string>{"SELECTION_DONE"});
  EXPECT_EQ(service_->get_selected_id(), 30);
  EXPECT_EQ(rig_.worker().live_id(), 30);
  EXPECT_EQ(service_->get_last_failed_id(), 0) << "an overtaken activation is no failure";

  keep_silent({"fetch.b"});
  const std::size_t before = asked().size();
  service_->select_record(20);
  ASSERT_TRUE(await_asked(before + 4)) << "two cancels of 30, the summary, the second-key request";
  ASSERT_TRUE(clock_.await_waiters(1, 10s));
  service_->stop();  // returns once the selection thread has ended
  EXPECT_EQ(service_->waits_in_flight(), 0u);
  EXPECT_EQ(controls_.entries(), std::vector<std::string>{"SELECTION_DONE"});
}

TEST_F(LinkCommandServiceTest, ASelectionWhoseParentIsUnknownFailsAndIsCleared) {
  store(20);  // no parent
  const auto session = start_linked();
  service_->select_record(20);
  ASSERT_EQ(controls_.wait_for(2),
            (std::vector<std::string>{"SELECTION_CLEARED", "SELECTION_FAILED"}));
  EXPECT_EQ(service_->get_last_failed_id(), 20);
  EXPECT_EQ(service_->get_selected_id(), LinkCommandService::kNone);
}

TEST_F(LinkCommandServiceTest, ASelectedRecordTheSummaryDoesNotBringFails) {
  const auto session = start_linked();
  service_->select_record(70);  // not stored: the activation asks for a summary first
  const auto events = controls_.wait_for(2);
  EXPECT_EQ(std::multiset<std::string>(events.begin(), events.end()),
            (std::multiset<std::string>{"SELECTION_CLEARED", "SELECTION_FAILED"}));
  EXPECT_EQ(asked(), std::vector<std::string>{"query.generic"});
  EXPECT_EQ(service_->get_last_failed_id(), 70);
  EXPECT_EQ(service_->get_selected_id(), LinkCommandService::kNone);
}

// ---- Switch, exit and hook ------------------------------------------------------------------

TEST_F(LinkCommandServiceTest, TheEnabledSwitchIsPersistedAndSelectsOrClears) {
  store(10);
  store(20, 10, std::nullopt, 20);
  auto& s = make_service(settings());
  EXPECT_TRUE(s.is_enabled()) << "absent: enabled";
  s.start();

  EXPECT_EQ(s.set_enabled(false, true), std::nullopt) << "no session to ask";
  EXPECT_EQ(rig_.settings().get_bool(LinkCommandServiceSettings::kDefaultEnabledKey), false);
  EXPECT_FALSE(s.select_record(20)) << "disabled: nothing selected";
  EXPECT_EQ(s.get_selected_id(), LinkCommandService::kNone);
  ASSERT_EQ(controls_.wait_for(2),
            (std::vector<std::string>{"LINK_ENABLED_CHANGED", "SELECTION_CLEARED"}));

  s.set_enabled(true, false);
  EXPECT_EQ(s.get_selected_id(), 20) << "the newest stored record";
  EXPECT_EQ(s.store_count(), 2);
  store(30);
  s.refresh_count();
  EXPECT_EQ(s.last_store_count(), 3);
  rig_.settings().set_bool(LinkCommandServiceSettings::kDefaultEnabledKey, false);
  EXPECT_FALSE(make_service(settings()).is_enabled()) << "read back at construction";
}

TEST_F(LinkCommandServiceTest, ExitIsAskedOnTheBusAndTheHookLivesWithTheService) {
  auto hook = std::make_shared<CountingHook>();
  auto& s = make_service(settings());
  s.set_hook(hook);
  s.start();
  s.start();
  EXPECT_EQ(hook->starts.load(), 1);
  s.forward_to_hook(3, 10, 20);
  s.request_exit();
  EXPECT_EQ(controls_.wait_for(1), std::vector<std::string>{"EXIT"});
  s.stop();
  s.stop();
  EXPECT_EQ(hook->stops.load(), 1);
  EXPECT_FALSE(rig_.worker().running()) << "the upload worker stops with the service";
  std::lock_guard lock(hook->mutex);
  EXPECT_EQ(hook->forwarded.size(), 1u);
  EXPECT_THROW(s.start(), std::logic_error);
}

// ---- Settings -------------------------------------------------------------------------------

TEST(LinkCommandSettingsTest, ReadsItsKeysAndNamesTheKeyOfABadValue) {
  const auto read = LinkCommandSettings::from_settings({{"link.reply.timeout.ms", "500"},
                                                        {"link.fetch.max.entries", "0"},
                                                        {"link.fetch.deadline.ms", "9000"}});
  EXPECT_EQ(read.service.reply_timeout, 500ms);
  EXPECT_EQ(read.service.max_chained_entries, 0);
  EXPECT_EQ(read.service.chained_fetch_deadline, 9'000ms);
  EXPECT_EQ(LinkCommandSettings::from_settings({}).service.reply_timeout, 40'000ms);

  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"link.reply.timeout.ms", "0"},
                                                        {"link.reply.timeout.ms", "soon"},
                                                        {"link.fetch.max.entries", "-1"},
                                                        {"link.fetch.max.entries", "99999999999"},
                                                        {"link.fetch.deadline.ms", "1.5"}}) {
    SCOPED_TRACE(key + "=" + value);
    try {
      LinkCommandSettings::from_settings({{key, value}});
      ADD_FAILURE() << "accepted";
    } catch (const app::AppConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(LinkCommandSettings::documented_keys().size(), 3u);
}

}  // namespace
}  // namespace pacenet::cloud
