/*
 * Reads and writes rows of stored_record and turns them into StoredRecord values. The
 * single-record look-ups hand a condition and a sort order to first_where(), while list() and
 * find_all() build their own statements. These three fetch the result into Rows, one vector per
 * column, and read_row() converts one index of it, dropping a row whose kind has no known name.
 * Calls borrow a connection for their own duration, except the save() that is given one. The
 * selected record is held only as an atomic id and looked up anew when asked for.
 */
#include "cloud/timing_store_service.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/Logger.h>
#include <Poco/Nullable.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "core/sql_nullable.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

using namespace Poco::Data::Keywords;
using app::StoredRecord;
using app::StoredRecordKind;

namespace {

using app::nullable_of;
using app::optional_of;

// The order of the columns is the order in which Rows::bind() attaches its vectors; change both
// together.
constexpr const char* kColumns =
    "SELECT record_id, kind, parent_id, first_key, second_key, entry_count, created_ms, body "
    "FROM stored_record ";

// Kinds are stored by name, and read_row() looks the name up again, so renaming an enumerator
// leaves its stored rows unreadable.
std::string kind_name(StoredRecordKind kind) { return std::string(timing::enum_name(kind)); }

// Far below every database's limit of bound values in one statement.
constexpr std::size_t kIdsPerLookup = 500;

// Times one look-up and logs it at debug level when it ends.
class Timed {
 public:
  // `what` is kept as a pointer and must outlive the object; the callers pass string literals.
  Timed(Poco::Logger& log, const char* what, std::int64_t key)
      : log_(log), what_(what), key_(key), start_(std::chrono::steady_clock::now()) {}
  // Running in the destructor, it also logs a look-up that ends in an exception. The callers make
  // the object before they borrow a connection, so the time includes any wait for one.
  ~Timed() {
    if (!log_.debug()) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    log_.debug(fmt::format("{} {}: {} ms", what_, key_, elapsed.count()));
  }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  Poco::Logger& log_;
  const char* what_;
  std::int64_t key_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

// The columns of a select of kColumns, read into one vector per column.
struct TimingStoreService::Rows {
  std::vector<Poco::Int64> ids;
  std::vector<std::string> kinds;
  // Columns that may be NULL need Nullable, which keeps a missing key apart from a key of 0.
  std::vector<Poco::Nullable<Poco::Int64>> parents, firsts, seconds;
  std::vector<Poco::Nullable<Poco::Int32>> entries;
  std::vector<Poco::Int64> created;
  std::vector<std::string> bodies;

  // Poco keeps references to these vectors and fills them on execute(), so the Rows object must
  // outlive the statement's run.
  void bind(Poco::Data::Statement& select) {
    select, into(ids), into(kinds), into(parents), into(firsts), into(seconds), into(entries),
        into(created), into(bodies);
  }
};

TimingStoreService::TimingStoreService(app::DataSource& data_source)
    : data_source_(data_source), log_(runtime::get_logger("cloud.store")) {}

void TimingStoreService::save(const StoredRecord& record) {
  app::PooledConnection connection = data_source_.borrow();
  save(connection, record);
}

void TimingStoreService::save(app::PooledConnection& connection, const StoredRecord& record) {
  // use() binds references to variables that can be modified, hence local copies of the const
  // record. They must live until `now` has run the statement.
  Poco::Int64 id = record.record_id;
  std::string kind = kind_name(record.kind);
  Poco::Nullable<Poco::Int64> parent = nullable_of<Poco::Int64>(record.parent_id);
  Poco::Nullable<Poco::Int64> first = nullable_of<Poco::Int64>(record.first_key);
  Poco::Nullable<Poco::Int64> second = nullable_of<Poco::Int64>(record.second_key);
  Poco::Nullable<Poco::Int32> entries = nullable_of<Poco::Int32>(record.entry_count);
  Poco::Int64 created = record.created_utc_ms;
  std::string body = record.body;
  // Held until the function returns, so that it covers the whole statement.
  const auto write = connection.write_lock();
  // On a known id each other column is overwritten, including with NULL where the new record has
  // no value; nothing of the old row is merged.
  connection.session() << connection.sql(
      "INSERT INTO stored_record (record_id, kind, parent_id, first_key, "
      "second_key, entry_count, created_ms, body) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (record_id) DO UPDATE "
      "SET kind = excluded.kind, parent_id = excluded.parent_id, "
      "first_key = excluded.first_key, second_key = excluded.second_key, "
      "entry_count = excluded.entry_count, "
      "created_ms = excluded.created_ms, body = excluded.body"),
      use(id), use(kind), use(parent), use(first), use(second), use(entries), use(created),
      use(body), now;
}

std::optional<StoredRecord> TimingStoreService::first_where(const char* what,
                                                            const std::string& condition,
                                                            const std::string& order,
                                                            std::optional<std::string> kind,
                                                            std::int64_t key) {
  Timed timed(log_, what, key);
  app::PooledConnection connection = data_source_.borrow();
  Rows rows;
  Poco::Int64 bound_key = key;
  Poco::Data::Statement select(connection.session());
  // `condition` and `order` become part of the SQL text, so they must be fixed strings; values go
  // in through the '?' marks.
  select << connection.sql(std::string(kColumns) + "WHERE " + condition + " ORDER BY " + order +
                           " LIMIT 1");
  // Marks are filled in the order of binding: a condition used with a kind must name `kind = ?`
  // before the mark for the key, and one without a kind has the key's mark only.
  if (kind) select, use(*kind);
  select, use(bound_key);
  rows.bind(select);
  select.execute();
  if (rows.ids.empty()) return std::nullopt;
  // The limit of one row applies before the kind is checked: if that row has an unknown kind the
  // answer is none, and no further row is tried.
  return read_row(rows, 0);
}

std::vector<StoredRecord> TimingStoreService::list(const std::string& condition,
                                                   std::optional<std::int64_t> key,
                                                   const std::string& order, std::size_t limit) {
  app::PooledConnection connection = data_source_.borrow();
  Rows rows;
  Poco::Int64 bound_key = key.value_or(0);
  Poco::Int64 bound_limit = static_cast<Poco::Int64>(limit);
  std::string sql(kColumns);
  if (!condition.empty()) sql += "WHERE " + condition + " ";
  // The limit is the last mark in the text and is therefore bound last, after the key.
  sql += "ORDER BY " + order + " LIMIT ?";
  Poco::Data::Statement select(connection.session());
  select << connection.sql(sql);
  // Bound only when given, so `condition` must contain a '?' exactly when `key` has a value.
  if (key) select, use(bound_key);
  select, use(bound_limit);
  rows.bind(select);
  select.execute();
  std::vector<StoredRecord> records;
  records.reserve(rows.ids.size());
  for (std::size_t i = 0; i < rows.ids.size(); ++i) {
    // Skipped rows have already counted towards the limit, so fewer than `limit` records may come
    // back although more are stored.
    if (auto record = read_row(rows, i)) records.push_back(std::move(*record));
  }
  return records;
}

std::optional<StoredRecord> TimingStoreService::read_row(Rows& rows, std::size_t i) {
  const auto stored_kind = timing::enum_find_name<StoredRecordKind>(rows.kinds[i]);
  if (!stored_kind) {
    log_.warning(fmt::format("Stored record {} has an unknown kind '{}'; it is not read",
                             rows.ids[i], rows.kinds[i]));
    return std::nullopt;
  }
  StoredRecord record;
  record.record_id = rows.ids[i];
  record.kind = *stored_kind;
  record.parent_id = optional_of(rows.parents[i]);
  record.first_key = optional_of(rows.firsts[i]);
  record.second_key = optional_of(rows.seconds[i]);
  record.entry_count = optional_of(rows.entries[i]);
  record.created_utc_ms = rows.created[i];
  // The body is moved, not copied, so a row can be read only once.
  record.body = std::move(rows.bodies[i]);
  return record;
}

std::unordered_map<std::int64_t, StoredRecord> TimingStoreService::find_all(
    std::span<const std::int64_t> record_ids) {
  std::unordered_map<std::int64_t, StoredRecord> found;
  if (record_ids.empty()) return found;
  Timed timed(log_, "records, first", record_ids.front());
  app::PooledConnection connection = data_source_.borrow();
  // Walks the ids in blocks: 1200 ids make three statements of 500, 500 and 200. The min() keeps
  // the last block inside the span.
  for (std::size_t begin = 0; begin < record_ids.size(); begin += kIdsPerLookup) {
    const auto chunk =
        record_ids.subspan(begin, std::min(kIdsPerLookup, record_ids.size() - begin));
    std::vector<Poco::Int64> bound(chunk.begin(), chunk.end());
    std::string marks;
    // Three ids give "?, ?, ?", one mark for each bind below.
    for (std::size_t i = 0; i < bound.size(); ++i) marks += i == 0 ? "?" : ", ?";
    Rows rows;
    Poco::Data::Statement select(connection.session());
    select << connection.sql(std::string(kColumns) + "WHERE record_id IN (" + marks + ")");
    // Binds references to the elements, so `bound` must not grow or go away before execute().
    for (Poco::Int64& id : bound) select, use(id);
    rows.bind(select);
    select.execute();
    for (std::size_t i = 0; i < rows.ids.size(); ++i) {
      // An id repeated within a block yields one row; repeated across blocks it is read again, and
      // emplace() keeps the first.
      if (auto record = read_row(rows, i)) found.emplace(record->record_id, std::move(*record));
    }
  }
  return found;
}

std::optional<StoredRecord> TimingStoreService::find(std::int64_t record_id) {
  return first_where("record", "record_id = ?", "record_id", std::nullopt, record_id);
}

bool TimingStoreService::exists(std::int64_t record_id) {
  Timed timed(log_, "exists", record_id);
  app::PooledConnection connection = data_source_.borrow();
  Poco::Int64 id = record_id;
  Poco::Int64 found = 0;
  // COUNT(*) gives a row even when nothing matches, so `found` is set either way. The kind is not
  // looked at: a row of an unknown kind exists here, although find() returns none for it.
  connection.session() << connection.sql("SELECT COUNT(*) FROM stored_record WHERE record_id = ?"),
      use(id), into(found), now;
  return found > 0;
}

std::optional<StoredRecord> TimingStoreService::first_by_first_key(std::int64_t key) {
  return first_where("first by first key", "kind = ? AND first_key = ?", "record_id",
                     kind_name(StoredRecordKind::kTimingRecord), key);
}

std::optional<StoredRecord> TimingStoreService::first_by_second_key(std::int64_t key) {
  // With second_key fixed by the condition, the lowest first_key decides and then the lowest id.
  return first_where("first by second key", "kind = ? AND second_key = ?",
                     "second_key, first_key, record_id",
                     kind_name(StoredRecordKind::kCompactTimingRecord), key);
}

std::optional<StoredRecord> TimingStoreService::parent_of(const StoredRecord& record) {
  if (!record.parent_id) return std::nullopt;
  return first_where("parent", "record_id = ?", "record_id", std::nullopt, *record.parent_id);
}

std::optional<StoredRecord> TimingStoreService::entry_count_record_of(std::int64_t record_id) {
  return first_where("entry count", "kind = ? AND parent_id = ?", "record_id",
                     kind_name(StoredRecordKind::kDetailRecord), record_id);
}

std::optional<std::int32_t> TimingStoreService::entry_count_of(std::int64_t record_id) {
  // Falls through to the record's own count both when there is no such DetailRecord and when it
  // carries no count.
  if (const auto counting = entry_count_record_of(record_id)) {
    if (counting->entry_count) return counting->entry_count;
  }
  const auto record = find(record_id);
  if (!record) return std::nullopt;
  return record->entry_count;
}

std::optional<StoredRecord> TimingStoreService::newest() {
  // first_where() binds a key in any case, so the condition needs a mark; the smallest 64-bit
  // number lets through every id above it.
  return first_where("newest", "record_id > ?", "created_ms DESC, record_id DESC", std::nullopt,
                     std::numeric_limits<std::int64_t>::min());
}

std::int64_t TimingStoreService::count() {
  Timed timed(log_, "count", 0);
  app::PooledConnection connection = data_source_.borrow();
  Poco::Int64 n = 0;
  connection.session() << "SELECT COUNT(*) FROM stored_record", into(n), now;
  return n;
}

std::optional<StoredRecord> TimingStoreService::current_record() {
  // Read once, so that the test and the look-up use the same id even when another thread changes
  // the selection in between.
  const std::int64_t id = current_id();
  if (id == kNoRecord) return std::nullopt;
  return find(id);
}

}  // namespace pacenet::cloud
