// The link-data coordinator's handlers: what each link event makes it tell the sink, the
// selection and the buses, and that a failing step loses nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/event_bus.h"
#include "timing/link/link_device_status_event.h"
#include "timing/link/link_notice_event.h"
#include "timing/link/link_ready_event.h"
#include "timing/link/link_status_event.h"
#include "timing/link/link_value_list_event.h"
#include "timing/link/second_kind_link_session.h"
#include "timing/service/app_control_event.h"
#include "timing/service/link_data_coordinator.h"
#include "timing/service/link_data_event.h"
#include "timing/service/link_record_category.h"

namespace pacenet::timing {
namespace {

using namespace std::chrono_literals;

// Lines of what happened, in order, with a wait for a line.
class Log {
 public:
  void add(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  bool await(const std::string& line) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 10s, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

std::string describe(const LinkDataItem& item) {
  std::string kind = std::holds_alternative<StampedRecord>(item.record) ? "stamped" : "data";
  if (const auto* stamped = std::get_if<StampedRecord>(&item.record)) {
    kind += stamped->kind == RecordKindB::kB0 ? "/first" : "/second";
  }
  return "keep " + kind + " " + std::to_string(item.source_id) + " owner " +
         (item.owner_id ? std::to_string(*item.owner_id) : "-") +
         (item.upload ? " upload" : " no-upload");
}

class RecordingSink final : public LinkDataSink {
 public:
  explicit RecordingSink(Log& log) : log_(log) {}
  void on_link_data(const LinkReplyEvent& event) override {
    log_.add("reply " + std::to_string(event.index()));
  }
  void keep(LinkDataItem item) override {
    {
      std::lock_guard lock(mutex_);
      kept.push_back(item);
    }
    log_.add(describe(item));
  }
  std::optional<std::int64_t> current_record_id() override { return current; }
  std::optional<std::int64_t> owner_of(std::int64_t id) override {
    if (fail_lookups) throw std::runtime_error("database is locked");
    const auto found = owners.find(id);
    return found == owners.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::int32_t> entry_count_of(std::int64_t id) override {
    const auto found = counts.find(id);
    return found == counts.end() ? std::nullopt : std::optional(found->second);
  }
  bool is_stored(std::int64_t id) override { return stored.contains(id); }
  void on_device_status(const StatusMessage&) override { log_.add("device status"); }

  std::map<std::int64_t, std::int64_t> owners;
  std::map<std::int64_t, std::int32_t> counts;
  std::set<std::int64_t> stored;
  std::optional<std::int64_t> current;
  bool fail_lookups = false;
  std::mutex mutex_;
  std::vector<LinkDataItem> kept;  // guarded by mutex_

 private:
  Log& log_;
};

class RecordingSelection final : public LinkSelectionControl {
 public:
  explicit RecordingSelection(Log& log) : log_(log) {}
  bool select_record(std::int64_t id) override {
    selected_ = id;
    log_.add("select " + std::to_string(id));
    return true;
  }
  std::int64_t get_selected_id() const override { return selected_; }
  void refresh_count() override { log_.add("count"); }
  void forward_to_hook(std::int32_t code, std::int64_t owner, std::int64_t id) override {
    log_.add("hook " + std::to_string(code) + " " + std::to_string(owner) + " " +
             std::to_string(id));
  }
  std::shared_ptr<TimingLinkSession> current_session() const override { return session; }

  std::shared_ptr<TimingLinkSession> session;

 private:
  Log& log_;
  std::atomic<std::int64_t> selected_{kNoSelection};
};

// Listens like a reply listener and logs what it saw; optionally throws.
class LoggingListener final : public LinkReplyListener {
 public:
  LoggingListener(Log& log, std::string name, bool throws = false)
      : log_(log), name_(std::move(name)), throws_(throws) {}
  void on_reply(const LinkReplyEvent& event) override {
    log_.add(name_ + " saw " + std::to_string(event.index()));
    if (throws_) throw std::runtime_error("listener broke");
  }

 private:
  Log& log_;
  std::string name_;
  bool throws_;
};

struct Settled {
  int n;
};

class HandlersTest : public ::testing::Test {
 protected:
  HandlersTest() {
    link_bus_.set_error_handler([this](const runtime::EventBus::PublicationError& error) {
      log_.add("bus error: " + error.message);
    });
    settled_ = link_bus_.subscribe<Settled>(
        [this](const Settled& s) { log_.add("settled " + std::to_string(s.n)); });
    app_sub_ = app_bus_.subscribe<AppControlEvent>(
        [this](const AppControlEvent& e) { app_log_.add(std::string(enum_name(e.kind()))); });
    data_sub_ = data_bus_.subscribe<LinkDataEvent>([this](const LinkDataEvent& e) {
      if (const auto* count = std::get_if<LinkEntryCount>(&e.payload)) {
        log_.add("data count " + std::to_string(count->record_id) + " " +
                 std::to_string(count->count));
      } else {
        log_.add("data found " + std::to_string(std::get<std::int64_t>(e.payload)));
      }
    });
    data_settled_ = data_bus_.subscribe<Settled>(
        [this](const Settled& s) { log_.add("data settled " + std::to_string(s.n)); });
    selection_.session = session_;
  }
  ~HandlersTest() override { coordinator_.stop(); }

  // Waits until the link bus has handled everything published before, then returns what was
  // logged (the data bus is waited for too: it is published to from the link bus's handlers).
  std::vector<std::string> settle() {
    const int n = ++settles_;
    link_bus_.publish(Settled{n});
    EXPECT_TRUE(log_.await("settled " + std::to_string(n)));
    data_bus_.publish(Settled{n});
    EXPECT_TRUE(log_.await("data settled " + std::to_string(n)));
    auto lines = log_.take();
    std::erase(lines, "settled " + std::to_string(n));
    std::erase(lines, "data settled " + std::to_string(n));
    return lines;
  }

  void record_update(std::int64_t id, LinkRecordCategory category, std::string name = "name",
                     std::int32_t number = 7) {
    auto message = std::make_shared<RecordUpdateMessage>();
    message->record_id = id;
    message->number = number;
    message->state_code = link_record_kind_code(category);
    message->text = std::move(name);
    link_bus_.publish(LinkStatusEvent(message, session_));
  }

  Log log_;
  Log app_log_;
  int settles_ = 0;
  runtime::ManualClock clock_;
  runtime::EventBus link_bus_{runtime::EventBus::Options::default_setup("handlers-link")};
  runtime::EventBus app_bus_{runtime::EventBus::Options::default_setup("handlers-app")};
  runtime::EventBus data_bus_{runtime::EventBus::Options::default_setup("handlers-data")};
  runtime::EventBus::Subscription settled_, data_settled_, app_sub_, data_sub_;
  std::shared_ptr<TimingLinkSession> session_ = std::make_shared<SecondKindLinkSession>(
      "127.0.0.1", Poco::Net::IPAddress("127.0.0.1"), 1, link_bus_);
  RecordingSink sink_{log_};
  RecordingSelection selection_{log_};
  LinkDataCoordinator coordinator_{link_bus_,  &sink_, &selection_, &app_bus_,
                                   &data_bus_, clock_, {}};
};

TEST_F(HandlersTest, RecordEventsActByTheirCategory) {
  sink_.owners[40] = 400;
  sink_.stored.insert(50);
  struct Case {
    LinkRecordCategory category;
    std::int64_t id;
    std::string name;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {LinkRecordCategory::kStampedFirst, 40, "a", {"keep stamped/first 40 owner 400 upload"}},
      {LinkRecordCategory::kStampedSecond, 41, "b", {"keep stamped/first 41 owner - upload"}},
      {LinkRecordCategory::kReset, 42, "c", {"select -1", "count"}},
      {LinkRecordCategory::kPlain5, 43, "plain", {}},
      {LinkRecordCategory::kPlain6, 44, "@@lane#select", {"select 44"}},
      {LinkRecordCategory::kPlain7, 45, "#select@@", {}},
      {LinkRecordCategory::kLookup, 50, "stored", {"data found 50"}},
      {LinkRecordCategory::kLookup, 51, "not stored", {}},
      {LinkRecordCategory::kSelectFirst, 52, "d", {"select 52"}},
      {LinkRecordCategory::kSelectSecond, 53, "e", {"select 53"}},
      {LinkRecordCategory::kClosed,
       40,
       "f",
       {"select -1", "keep stamped/second 40 owner 400 upload",
        "hook " + std::to_string(link_record_kind_code(LinkRecordCategory::kClosed)) + " 400 40"}},
      {LinkRecordCategory::kLogged, 54, "g", {}},
  };
  for (const auto& c : cases) {
    record_update(c.id, c.category, c.name);
    EXPECT_EQ(settle(), c.expected) << "category " << static_cast<int>(c.category);
  }
  // A kind code that names no record kind takes the unknown path: a log line only.
  auto unknown = std::make_shared<RecordUpdateMessage>();
  unknown->record_id = 60;
  unknown->state_code = 99;
  link_bus_.publish(LinkStatusEvent(unknown, session_));
  EXPECT_EQ(settle(), std::vector<std::string>{});
  EXPECT_TRUE(app_log_.await("LINK_DATA_C"));
}

TEST_F(HandlersTest, StampedRecordCarriesTheEventAndARepeatIsKeptButNotSentAgain) {
  record_update(70, LinkRecordCategory::kStampedFirst, "  padded  ", 9);
  record_update(70, LinkRecordCategory::kStampedFirst, "padded", 9);
  record_update(70, LinkRecordCategory::kStampedFirst, "padded", 10);
  EXPECT_EQ(settle(), (std::vector<std::string>{"keep stamped/first 70 owner - upload",
                                                "keep stamped/first 70 owner - no-upload",
                                                "keep stamped/first 70 owner - upload"}));
  std::lock_guard lock(sink_.mutex_);
  const auto& first = std::get<StampedRecord>(sink_.kept.front().record);
  EXPECT_EQ(first.created_at, 1'700'000'000'000);
  EXPECT_EQ(first.value01, RecordValue(std::int64_t{9}));
  EXPECT_EQ(first.value03, RecordValue(std::string("padded")));
  EXPECT_EQ(first.row_key, 70);
}

TEST_F(HandlersTest, ValueListsAreKeptAndOnlyTheNormalisersKindIsQueued) {
  const auto value_list = [&](std::int64_t id, std::int32_t kind) {
    auto message = std::make_shared<ValueListMessage>();
    message->record_id = id;
    message->kind_code = kind;
    message->name = "split";
    message->items.push_back({1, 123'000, "lap"});
    link_bus_.publish(LinkValueReplyEvent{{message, session_}});
  };
  auto listener = std::make_shared<LoggingListener>(log_, "waiter");
  auto registration = coordinator_.register_listener(listener);
  const std::string value_index = std::to_string(LinkReplyEvent(LinkValueReplyEvent{}).index());
  const std::int32_t taken = LinkDataCoordinatorSettings{}.value_kind_code;
  value_list(80, taken);
  value_list(81, taken + 1);
  EXPECT_EQ(settle(), (std::vector<std::string>{
                          "reply " + value_index, "keep data 80 owner - upload",
                          "waiter saw " + value_index, "reply " + value_index,
                          "keep data 81 owner - no-upload", "waiter saw " + value_index}));
}

TEST_F(HandlersTest, RecordListKeepsItsLastRecord) {
  auto list = std::make_shared<RecordListMessage>();
  list->group_id = 5;
  for (std::int64_t n : {11, 12, 13}) {
    RecordFrameEntry entry;
    entry.group_id = 5;
    entry.first_number = n;
    list->records.push_back(entry);
  }
  link_bus_.publish(LinkValueListEvent{{list, session_}});
  link_bus_.publish(LinkValueListEvent{{std::make_shared<RecordListMessage>(), session_}});
  EXPECT_EQ(settle(), std::vector<std::string>{"keep data 13 owner - upload"});
  std::lock_guard lock(sink_.mutex_);
  const auto& kept = std::get<LinkDataRecord>(sink_.kept.front().record);
  EXPECT_EQ(kept.value01, RecordValue(std::int64_t{13}));
  EXPECT_EQ(kept.link_tag, RecordValue(std::int64_t{5}));
}

TEST_F(HandlersTest, DetailListAnnouncesTheOwnersEntryCount) {
  sink_.owners[90] = 900;
  sink_.counts[900] = 12;
  link_bus_.publish(LinkNoticeEvent(session_, 90));
  link_bus_.publish(LinkNoticeEvent(session_, 91));  // no owner: nothing
  EXPECT_EQ(settle(), std::vector<std::string>{"data count 90 12"});
}

TEST_F(HandlersTest, SummarySelectsTheStoresCurrentRecordOrClears) {
  const std::string summary_index = std::to_string(LinkReplyEvent(LinkSummaryReplyEvent{}).index());
  sink_.current = 33;
  link_bus_.publish(LinkSummaryReplyEvent{{nullptr, session_}});
  EXPECT_EQ(settle(), (std::vector<std::string>{"reply " + summary_index, "select 33"}));
  sink_.current.reset();
  link_bus_.publish(LinkSummaryReplyEvent{{nullptr, session_}});
  EXPECT_EQ(settle(), (std::vector<std::string>{"reply " + summary_index, "select -1"}));
}

TEST_F(HandlersTest, AnnouncementsGoToTheApplicationBus) {
  link_bus_.publish(LinkReadyEvent{{std::make_shared<LinkMarkerMessage>(), session_}});
  EXPECT_TRUE(app_log_.await("LINK_DATA_A"));
  link_bus_.publish(LinkDeviceStatusEvent{{std::make_shared<StatusMessage>(), session_}});
  EXPECT_TRUE(app_log_.await("LINK_DATA_D"));
  EXPECT_EQ(settle(), std::vector<std::string>{"device status"});
  // A session that only reports a survived fault changes nothing; one that went down clears the
  // selection.
  link_bus_.publish(LinkSessionEvent{session_, LinkSessionState::kResynchronised, "resync"});
  EXPECT_EQ(settle(), std::vector<std::string>{});
  link_bus_.publish(LinkSessionEvent{session_, LinkSessionState::kLinkDown, "reset by peer"});
  EXPECT_EQ(settle(), std::vector<std::string>{"select -1"});
  EXPECT_TRUE(app_log_.await("LINK_DATA_B"));
}

TEST_F(HandlersTest, AFailingStepLosesNeitherTheRecordNorTheOtherListeners) {
  auto broken = std::make_shared<LoggingListener>(log_, "broken", true);
  auto healthy = std::make_shared<LoggingListener>(log_, "healthy");
  auto a = coordinator_.register_listener(broken);
  auto b = coordinator_.register_listener(healthy);
  sink_.fail_lookups = true;
  auto message = std::make_shared<ValueListMessage>();
  message->record_id = 95;
  message->kind_code = LinkDataCoordinatorSettings{}.value_kind_code;
  link_bus_.publish(LinkValueReplyEvent{{message, session_}});
  const std::string index = std::to_string(LinkReplyEvent(LinkValueReplyEvent{}).index());
  EXPECT_EQ(settle(), (std::vector<std::string>{"reply " + index, "keep data 95 owner - upload",
                                                "broken saw " + index, "healthy saw " + index,
                                                "bus error: database is locked"}));
  record_update(96, LinkRecordCategory::kStampedFirst);
  EXPECT_EQ(settle(), (std::vector<std::string>{"keep stamped/first 96 owner - upload",
                                                "bus error: database is locked"}));
}

}  // namespace
}  // namespace pacenet::timing
