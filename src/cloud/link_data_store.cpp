/*
 * Saves link records through one writer thread that groups waiting writes into database
 * transactions. keep() and on_link_data() build records on the caller's thread and pass them to
 * submit(), which queues them or gives them up; writer_loop() takes batches from the front, runs
 * commit() without the lock, then settles each write's acknowledgement and outcome. mutex_ guards
 * the queue, the counters and the outcomes, and changed_ serves all waiters: the writer, callers
 * short of room, callers waiting for their rows, and flush(). stop() lets the writer drain the
 * queue before new writes are refused.
 */
#include "cloud/link_data_store.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "runtime/logging.h"
#include "runtime/thread_name.h"
#include "timing/model/compact_timing_record.h"
#include "timing/model/detail_record.h"
#include "timing/model/timing_record.h"

namespace pacenet::cloud {

using app::StoredRecord;
using app::StoredRecordKind;

namespace {

// Poco's what() gives only the exception's class name; displayText() adds the message, and this
// text ends up in the log and in the reason given to failed acknowledgements.
std::string what_of(const std::exception& e) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
  return e.what();
}

// The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; with the default
// handler dump() would throw on such text and the record could not be stored. Indent -1 keeps the
// body on one line.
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
  // The whole text must be the number: "42" gives 42, while "42a", " 42", "+42", an empty text and
  // a number beyond int64 give none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

LinkDataStore::LinkDataStore(TimingStoreService& store, CloudUploadWorker& worker,
                             LinkDataStoreSettings settings, runtime::Clock& clock)
    : store_(store),
      worker_(worker),
      settings_(settings),
      clock_(clock),
      log_(runtime::get_logger("cloud.link.data")) {
  writer_ = std::jthread([this](std::stop_token stop) { writer_loop(stop); });
}

LinkDataStore::~LinkDataStore() { stop(); }

void LinkDataStore::stop() {
  if (writer_.joinable()) {
    writer_.request_stop();
    {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
    writer_.join();
  }
  // Writes may still be queued between the writer's last look and this lock. Setting stopped_ and
  // emptying the queue under one lock leaves no gap: a write is either taken here or refused by
  // submit().
  std::vector<Write> left;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    left.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
    changed_.notify_all();
  }
  if (!left.empty()) give_up(left, "the store stopped");
}

std::size_t LinkDataStore::pending() const {
  std::lock_guard lock(mutex_);
  // Counts the batch being settled too, so the figure can pass max_pending: with the defaults,
  // 10,000 queued and 1,000 in flight read 11,000.
  return pending_.size() + in_flight_;
}

bool LinkDataStore::failing() const {
  std::lock_guard lock(mutex_);
  return failing_;
}

std::uint64_t LinkDataStore::commits() const {
  std::lock_guard lock(mutex_);
  return commits_;
}

std::uint64_t LinkDataStore::given_up() const {
  std::lock_guard lock(mutex_);
  return given_up_;
}

// True means that nothing waits or is in flight, not that all was stored: writes given up count as
// settled. False means the time ran out first, which steady new writes can also cause.
bool LinkDataStore::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pending_.empty() && in_flight_ == 0; });
}

// Call with mutex_ held, as last_derived_ is shared. Ids rise strictly: at clock 1,000 the first
// is the base + 4,096,000 and the next in that millisecond the base + 4,096,001. If the clock
// steps back, the last id plus one wins over the time.
std::int64_t LinkDataStore::next_derived_id() {
  // The time in milliseconds, 12 bits to the left, leaves room for 4,096 records a millisecond
  // and stays above what an earlier run of the relay issued, unless the clock went back.
  const std::int64_t from_time = kDerivedIdBase + (clock_.now_utc_ms() << 12);
  last_derived_ = std::max(last_derived_ + 1, from_time);
  return last_derived_;
}

void LinkDataStore::keep(timing::LinkDataItem item) {
  // Taken first: should anything below throw, the dropped Part fails the frame's ack.
  timing::DurableAck::Part part = item.ack ? item.ack->part() : timing::DurableAck::Part();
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
  submit(Write{std::move(record), item.upload, std::move(part), std::move(item.on_lost), nullptr});
}

void LinkDataStore::on_link_data(const timing::LinkReplyEvent& event) {
  using namespace timing;
  std::shared_ptr<DurableAck> ack;
  std::visit(
      [&](const auto& reply) {
        if constexpr (requires { reply.ack; }) ack = reply.ack;
      },
      event);
  std::vector<StoredRecord> rows;
  std::vector<StoredRecord> entries;  // saved and queued
  // Builds one record per row of `reply`. `map` fills the keys and the body before the look-up;
  // the merge then lets stored keys replace those from `map`, while a parent or entry count
  // already set on the new record wins over the stored one.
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
      rows.push_back(std::move(record));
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
        } else if constexpr (std::is_same_v<E, LinkEntryReplyEvent>) {
          // The entries of one record: each a row of its own under the record, sent like the
          // records the link brings.
          if (!reply.message) return;
          for (const ResultRow& result_row : reply.message->rows) {
            const RecordRow row = to_record_row(result_row);
            StoredRecord record;
            record.kind = StoredRecordKind::kDetailEntry;
            record.created_utc_ms = clock_.now_utc_ms();
            record.parent_id = number_cell(row, "parentId").value_or(row.row_key);
            record.first_key = row.row_key;
            record.body = dump(nlohmann::json(mapper_.detail_entry(row, record.created_utc_ms)));
            {
              std::lock_guard lock(mutex_);
              record.record_id = next_derived_id();
            }
            entries.push_back(std::move(record));
          }
        } else if constexpr (std::is_same_v<E, LinkDetailReplyEvent>) {
          save_rows(reply, StoredRecordKind::kDetailRecord, [&](const RecordRow& row, auto& r) {
            // Set here, ahead of the merge, so a detail row without a parentId cell takes the
            // request id as its parent and not the stored record's one.
            if (!r.parent_id) r.parent_id = row.row_key;
            r.body = dump(nlohmann::json(mapper_.detail_record(row, r.created_utc_ms)));
          });
        }
      },
      event);
  const std::size_t count = rows.size() + entries.size();
  if (count == 0) return;
  auto outcome = std::make_shared<Outcome>();
  // The full count is set before the first submit(): the writer may settle early rows while later
  // ones are still being queued, and a count built up row by row could touch 0 too soon.
  outcome->remaining = count;
  for (StoredRecord& record : rows) {
    submit(
        Write{std::move(record), false, ack ? ack->part() : DurableAck::Part(), nullptr, outcome});
  }
  for (StoredRecord& record : entries) {
    submit(
        Write{std::move(record), true, ack ? ack->part() : DurableAck::Part(), nullptr, outcome});
  }
  std::unique_lock lock(mutex_);
  // The writer settles queued rows, so this must not run on the writer's thread. With 3 rows taken
  // two at a time, `remaining` goes 3, 1, 0; if the second commit fails, this throws although two
  // rows are stored.
  changed_.wait(lock, [&] { return outcome->remaining == 0; });
  if (!outcome->failure.empty()) {
    throw std::runtime_error(
        fmt::format("the reply's {} rows were not stored: {}", count, outcome->failure));
  }
}

// Queues the write or gives it up, so its acknowledgement, on_lost and outcome get settled in
// either case. While commits fail, writes are still accepted as long as there is room; the next
// commit that succeeds is what clears failing_.
void LinkDataStore::submit(Write write) {
  std::unique_lock lock(mutex_);
  // Wait for room while the writer gets its batches in; not while they fail or after the stop.
  changed_.wait(lock,
                [&] { return pending_.size() < settings_.max_pending || failing_ || stopped_; });
  std::string refused;
  if (stopped_) {
    refused = "the store has stopped";
  } else if (pending_.size() >= settings_.max_pending) {
    refused = fmt::format("{} writes wait for a database that refuses them", pending_.size());
  } else {
    pending_.push_back(std::move(write));
    changed_.notify_all();
    return;
  }
  lock.unlock();
  std::vector<Write> one;
  one.push_back(std::move(write));
  give_up(one, refused);
}

// Acknowledgements and on_lost come first, without the lock, so a callback that reads the store's
// counts does not deadlock. The outcomes come last: a caller waiting in on_link_data() learns of a
// lost row only when that row's acknowledgement has already failed.
void LinkDataStore::give_up(std::vector<Write>& writes, const std::string& reason) {
  std::size_t uploads = 0;
  for (Write& write : writes) {
    if (write.upload) ++uploads;
    write.part.fail(reason);
    if (write.on_lost) {
      try {
        write.on_lost();
      } catch (...) {
        log_.error("Taking back a lost write failed");
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    given_up_ += writes.size();
    for (Write& write : writes) {
      if (write.outcome) {
        --write.outcome->remaining;
        if (write.outcome->failure.empty()) write.outcome->failure = reason;
      }
    }
    changed_.notify_all();
  }
  log_.error(fmt::format(
      "{} records of link data not stored ({} to upload): {}; they are not acknowledged, so the "
      "timing system sends them again",
      writes.size(), uploads, reason));
}

// Saves in queue order, so of two writes with one id the later stands. The upload row goes through
// the same connection and so joins the transaction; an exception on the way leaves before
// transaction.commit().
void LinkDataStore::commit(const std::vector<Write>& batch) {
  app::PooledConnection connection = store_.data_source().borrow();
  app::WriteTransaction transaction(connection);
  for (const Write& write : batch) {
    store_.save(connection, write.record);
    if (write.upload) worker_.queue().save(connection, worker_.record_row(write.record));
  }
  transaction.commit();
}

void LinkDataStore::writer_loop(std::stop_token stop) {
  runtime::set_current_thread_name("link-data-store");
  std::unique_lock lock(mutex_);
  while (true) {
    // Returns when something is queued or a stop is requested. After a stop the loop goes on while
    // writes remain, so the queue is drained batch by batch.
    changed_.wait(lock, stop, [&] { return !pending_.empty(); });
    if (pending_.empty()) break;  // stopped with nothing left
    if (settings_.batch_window.count() > 0 && pending_.size() < settings_.max_batch &&
        !stop.stop_requested()) {
      changed_.wait_for(lock, stop, settings_.batch_window,
                        [&] { return pending_.size() >= settings_.max_batch; });
    }
    std::vector<Write> batch;
    // 2,500 waiting writes with max_batch at 1,000 go as 1,000, 1,000 and 500.
    const std::size_t take = std::min(pending_.size(), settings_.max_batch);
    batch.reserve(take);
    for (std::size_t i = 0; i < take; ++i) {
      batch.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    // Set in the same locked stretch that takes the writes off the queue; otherwise flush() could
    // see no writes at all while the batch is still unsaved.
    in_flight_ = batch.size();
    lock.unlock();

    std::string failure;
    const auto started = std::chrono::steady_clock::now();
    try {
      commit(batch);
    } catch (const std::exception& e) {
      failure = what_of(e);
      if (failure.empty()) failure = "the commit failed";
    } catch (...) {
      failure = "the commit failed";
    }
    // The store's state first, so that whoever learns of the outcome finds it; the batch counts
    // as in flight until its acknowledgements and take-backs are settled.
    bool uploads = false;
    std::vector<Write> behind;
    lock.lock();
    if (failure.empty()) {
      if (failing_) log_.information("The database takes link data again");
      failing_ = false;
      ++commits_;
      for (Write& write : batch) {
        uploads = uploads || write.upload;
        if (write.outcome) --write.outcome->remaining;
      }
    } else {
      failing_ = true;
      // What waits behind a failed batch came after it on the link: its frames cannot be
      // acknowledged (their acknowledgements queue behind the failed ones), so storing it would
      // only store it twice when the device sends it again.
      behind.assign(std::make_move_iterator(pending_.begin()),
                    std::make_move_iterator(pending_.end()));
      pending_.clear();
      // With 1,000 writes in the failed batch and 200 behind, 1,200 are in flight until both
      // give_up() calls are done.
      in_flight_ += behind.size();
    }
    lock.unlock();

    if (failure.empty()) {
      if (log_.debug()) {
        log_.debug(fmt::format("{} records of link data committed in {} us", batch.size(),
                               std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count()));
      }
      // Runs without the lock and only after the commit; the worker is woken once per batch, when
      // its rows can be read.
      for (Write& write : batch) write.part.done();
      if (uploads) worker_.wake();
    } else {
      give_up(batch, failure);
      if (!behind.empty()) give_up(behind, "it came behind records the database refused");
    }

    lock.lock();
    in_flight_ = 0;
    changed_.notify_all();
  }
}

// This look-up and those below ask the store only; a write still in the queue is not seen.
std::optional<std::int64_t> LinkDataStore::current_record_id() {
  const auto record = store_.current_record();
  if (!record) return std::nullopt;
  return record->record_id;
}

// None stands for two cases: no such record, and a record without an owner.
std::optional<std::int64_t> LinkDataStore::owner_of(std::int64_t record_id) {
  const auto record = store_.find(record_id);
  if (!record) return std::nullopt;
  return record->parent_id;
}

std::optional<std::int32_t> LinkDataStore::entry_count_of(std::int64_t record_id) {
  return store_.entry_count_of(record_id);
}

bool LinkDataStore::is_stored(std::int64_t record_id) { return store_.exists(record_id); }

}  // namespace pacenet::cloud
