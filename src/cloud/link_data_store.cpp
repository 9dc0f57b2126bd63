#include "cloud/link_data_store.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "runtime/logging.h"
#include "runtime/thread_name.h"
#include "timing/compact_timing_record.h"
#include "timing/detail_record.h"
#include "timing/timing_record.h"

namespace pacenet::cloud {

using app::StoredRecord;
using app::StoredRecordKind;

namespace {

std::string what_of(const std::exception& e) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
  return e.what();
}

std::string dump(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A cell read as a whole number: a long, an integer, or a text of digits; none otherwise.
std::optional<std::int64_t> number_cell(const timing::RecordRow& row, std::string_view name) {
  const auto found = row.values.find(name);
  if (found == row.values.end()) return std::nullopt;
  if (const auto* l = std::get_if<timing::RowLong>(&found->second)) return l->value;
  if (const auto* i = std::get_if<timing::RowInt>(&found->second)) return i->value;
  const std::string& text = std::get<timing::RowText>(found->second).text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string describe(const StoredRecord& record) {
  return fmt::format("{} {}", timing::enum_name(record.kind), record.record_id);
}

}  // namespace

LinkDataStore::LinkDataStore(TimingStoreService& store, CloudUploadWorker& worker,
                             LinkDataStoreSettings settings, runtime::Clock& clock)
    : store_(store),
      worker_(worker),
      settings_(settings),
      clock_(clock),
      log_(runtime::get_logger("cloud.link.data")) {
  retry_thread_ = std::jthread([this](std::stop_token stop) { retry_loop(stop); });
}

LinkDataStore::~LinkDataStore() { stop(); }

void LinkDataStore::stop() {
  if (retry_thread_.joinable()) {
    retry_thread_.request_stop();
    {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
    retry_thread_.join();
  }
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  drain_locked();
  for (const Write& left : backlog_) {
    log_.error(fmt::format("Link data {} (first key {}) could not be saved before the stop",
                           describe(left.record), left.record.first_key.value_or(0)));
  }
  changed_.notify_all();
}

std::size_t LinkDataStore::backlog_size() const {
  std::lock_guard lock(mutex_);
  return backlog_.size();
}

bool LinkDataStore::await_backlog_empty(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return backlog_.empty(); });
}

std::int64_t LinkDataStore::next_derived_id() {
  // The time in milliseconds, 12 bits to the left, leaves room for 4,096 records a millisecond
  // and stays above what an earlier run of the relay issued, unless the clock went back.
  const std::int64_t from_time = kDerivedIdBase + (clock_.now_utc_ms() << 12);
  last_derived_ = std::max(last_derived_ + 1, from_time);
  return last_derived_;
}

void LinkDataStore::keep(timing::LinkDataItem item) {
  StoredRecord record;
  std::visit(
      [&](const auto& built) {
        using R = std::decay_t<decltype(built)>;
        record.kind = std::is_same_v<R, timing::StampedRecord> ? StoredRecordKind::kStampedRecord
                                                               : StoredRecordKind::kLinkDataRecord;
        record.created_utc_ms = built.created_at;
        record.body = dump(nlohmann::json(built));
      },
      item.record);
  record.first_key = item.source_id;
  record.parent_id = item.owner_id;
  {
    std::lock_guard lock(mutex_);
    record.record_id = next_derived_id();
  }
  submit(Write{std::move(record), item.upload});
}

void LinkDataStore::on_link_data(const timing::LinkReplyEvent& event) {
  using namespace timing;
  const auto save_rows = [&](const auto& reply, StoredRecordKind kind, auto map) {
    if (!reply.message) return;
    const QueryResult& result = *reply.message;
    for (const ResultRow& result_row : result.rows) {
      const RecordRow row = to_record_row(result_row);
      const auto record_id = number_cell(row, "recordId");
      if (kind == StoredRecordKind::kTimingRecord &&
          std::is_same_v<std::decay_t<decltype(reply)>, LinkSummaryReplyEvent> && !record_id) {
        continue;  // a summary row that names no record cannot be kept under an id
      }
      StoredRecord record;
      record.record_id = record_id.value_or(row.row_key);
      record.kind = kind;
      record.parent_id = number_cell(row, "parentId");
      if (const auto entries = number_cell(row, "entryCount")) {
        record.entry_count = static_cast<std::int32_t>(*entries);
      }
      record.created_utc_ms = clock_.now_utc_ms();
      map(row, record);
      // A reply tells what it carries, not what it leaves out: what the store knows already of
      // the record (its keys, its owner) stays unless the row says otherwise; a record of another
      // kind under the id is not the one the reply is about and stays as it is.
      if (const auto known = store_.find(record.record_id)) {
        if (known->kind != kind) {
          log_.debug(fmt::format("Reply row for {} left alone: {} is stored under that id",
                                 record.record_id, timing::enum_name(known->kind)));
          continue;
        }
        if (!record.parent_id) record.parent_id = known->parent_id;
        if (!record.entry_count) record.entry_count = known->entry_count;
        if (known->first_key) record.first_key = known->first_key;
        if (known->second_key) record.second_key = known->second_key;
        record.created_utc_ms = known->created_utc_ms;
      }
      submit(Write{std::move(record), false});
    }
  };
  std::visit(
      [&](const auto& reply) {
        using E = std::decay_t<decltype(reply)>;
        if constexpr (std::is_same_v<E, LinkRecordReplyEvent> ||
                      std::is_same_v<E, LinkLiveReplyEvent> ||
                      std::is_same_v<E, LinkSummaryReplyEvent>) {
          save_rows(reply, StoredRecordKind::kTimingRecord, [&](const RecordRow& row, auto& r) {
            if (!std::is_same_v<E, LinkSummaryReplyEvent>) r.first_key = row.row_key;
            r.body = dump(nlohmann::json(mapper_.timing_record(row, r.created_utc_ms)));
          });
        } else if constexpr (std::is_same_v<E, LinkSecondKeyReplyEvent>) {
          save_rows(
              reply, StoredRecordKind::kCompactTimingRecord, [&](const RecordRow& row, auto& r) {
                r.second_key = row.row_key;
                r.body = dump(nlohmann::json(mapper_.compact_timing_record(row, r.created_utc_ms)));
              });
        } else if constexpr (std::is_same_v<E, LinkDetailReplyEvent>) {
          save_rows(reply, StoredRecordKind::kDetailRecord, [&](const RecordRow& row, auto& r) {
            if (!r.parent_id) r.parent_id = row.row_key;
            r.body = dump(nlohmann::json(mapper_.detail_record(row, r.created_utc_ms)));
          });
        }
      },
      event);
}

void LinkDataStore::submit(Write write) {
  std::unique_lock lock(mutex_);
  if (backlog_.size() >= settings_.max_backlog && !stopped_) {
    if (!full_noted_) {
      log_.error(fmt::format("{} records wait for the database; the link waits until it takes them",
                             backlog_.size()));
      full_noted_ = true;
    }
    changed_.wait(lock, [&] { return backlog_.size() < settings_.max_backlog || stopped_; });
  }
  if (backlog_.empty()) {
    try {
      this->write(write);
      return;
    } catch (const std::exception& e) {
      log_.error(fmt::format("Link data {} not saved ({}); it waits and is retried every {} ms",
                             describe(write.record), what_of(e), settings_.retry_interval.count()));
    }
    backlog_.push_back(std::move(write));
    changed_.notify_all();
    return;
  }
  backlog_.push_back(std::move(write));
  changed_.notify_all();
  if (stopped_) drain_locked();  // no retry thread any more: try at once
}

void LinkDataStore::write(const Write& write) {
  store_.save(write.record);
  if (write.upload) worker_.enqueue_record(write.record);
}

void LinkDataStore::drain_locked() {
  const std::size_t before = backlog_.size();
  while (!backlog_.empty()) {
    try {
      write(backlog_.front());
    } catch (const std::exception& e) {
      log_.error(
          fmt::format("{} records still wait for the database: {}", backlog_.size(), what_of(e)));
      break;
    }
    backlog_.pop_front();
  }
  if (before > 0 && backlog_.empty()) {
    log_.information(fmt::format("{} waiting records of link data saved", before));
    full_noted_ = false;
  }
  if (backlog_.size() != before) changed_.notify_all();
}

void LinkDataStore::retry_loop(std::stop_token stop) {
  runtime::set_current_thread_name("link-data-retry");
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Idle until something waits, then once per interval.
    changed_.wait(lock, stop, [&] { return !backlog_.empty(); });
    if (stop.stop_requested()) break;
    clock_.wait_for(lock, changed_, stop, settings_.retry_interval, [] { return false; });
    if (stop.stop_requested()) break;
    try {
      drain_locked();
    } catch (...) {
      log_.error("Retrying the waiting link data failed unexpectedly");
    }
  }
}

std::optional<std::int64_t> LinkDataStore::current_record_id() {
  const auto record = store_.current_record();
  if (!record) return std::nullopt;
  return record->record_id;
}

std::optional<std::int64_t> LinkDataStore::owner_of(std::int64_t record_id) {
  const auto record = store_.find(record_id);
  if (!record) return std::nullopt;
  return record->parent_id;
}

std::optional<std::int32_t> LinkDataStore::entry_count_of(std::int64_t record_id) {
  if (const auto counting = store_.entry_count_record_of(record_id)) {
    if (counting->entry_count) return counting->entry_count;
  }
  const auto record = store_.find(record_id);
  if (!record) return std::nullopt;
  return record->entry_count;
}

bool LinkDataStore::is_stored(std::int64_t record_id) { return store_.exists(record_id); }

}  // namespace pacenet::cloud
