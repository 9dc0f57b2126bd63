#pragma once
// TimingStoreService: the relay's store of timing records (rows of stored_record) as the timing
// side uses it: look-ups by id, by the two keys, of a record's parent and of the record that
// counts its entries, the newest record and the count, whether a record exists, and the store's
// current record id. Every look-up is timed and logged at debug level; a missing row is none,
// never an error.
//
// Thread-safety: safe for concurrent use (each call borrows its own connection; the current id
// is atomic). Database failures throw (DataSourceException or Poco::Data exceptions).

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/data_source.h"
#include "core/stored_record.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

class TimingStoreService {
 public:
  // No current record.
  static constexpr std::int64_t kNoRecord = -1;

  // `data_source` must outlive this object.
  explicit TimingStoreService(app::DataSource& data_source);

  // Inserts the record, or replaces the stored one with the same id.
  void save(const app::StoredRecord& record);
  // The same on `connection`, inside the caller's transaction when it has one open.
  void save(app::PooledConnection& connection, const app::StoredRecord& record);
  app::DataSource& data_source() { return data_source_; }

  // The record with this id.
  std::optional<app::StoredRecord> find(std::int64_t record_id);
  // The stored records of `record_ids` (any order, repeats allowed), by id, read in one
  // statement per few hundred ids; an id that is not stored (or whose kind is unknown) is absent.
  std::unordered_map<std::int64_t, app::StoredRecord> find_all(
      std::span<const std::int64_t> record_ids);
  // At most `limit` stored records in the order of `order` (an ORDER BY list) whose `condition`
  // holds (a WHERE clause with at most one '?', bound to `key`; empty for all). A row of a kind
  // this program does not know is skipped with a warning.
  std::vector<app::StoredRecord> list(const std::string& condition, std::optional<std::int64_t> key,
                                      const std::string& order, std::size_t limit);
  // Whether a record with this id is stored.
  bool exists(std::int64_t record_id);

  // The first (lowest id) TimingRecord whose first key is `key`.
  std::optional<app::StoredRecord> first_by_first_key(std::int64_t key);
  // The first CompactTimingRecord whose second key is `key`, taking the pair (second key, first
  // key) in order, then the id.
  std::optional<app::StoredRecord> first_by_second_key(std::int64_t key);
  // The record `record` belongs to (its parent id); none when it has no parent or the parent is
  // not stored.
  std::optional<app::StoredRecord> parent_of(const app::StoredRecord& record);
  // The first DetailRecord that belongs to `record_id`: it carries the record's entry count.
  std::optional<app::StoredRecord> entry_count_record_of(std::int64_t record_id);
  // How many entries `record_id` has: the count of its entry_count_record_of(), else the count
  // the record itself was stored with (a reply row that named it); none when neither says.
  std::optional<std::int32_t> entry_count_of(std::int64_t record_id);
  // The record created last (highest creation time, then highest id).
  std::optional<app::StoredRecord> newest();
  std::int64_t count();

  // The record the operator works on (kNoRecord for none). Kept in memory: it names a selection,
  // which does not outlive the program.
  void set_current_id(std::int64_t record_id) { current_id_.store(record_id); }
  std::int64_t current_id() const { return current_id_.load(); }
  void clear_current_id() { current_id_.store(kNoRecord); }
  // The stored record of current_id(), or none.
  std::optional<app::StoredRecord> current_record();

 private:
  struct Rows;
  // Row `i` of `rows` (its body moved out), or none with a warning when its kind is unknown.
  std::optional<app::StoredRecord> read_row(Rows& rows, std::size_t i);
  std::optional<app::StoredRecord> first_where(const char* what, const std::string& condition,
                                               const std::string& order,
                                               std::optional<std::string> kind, std::int64_t key);

  app::DataSource& data_source_;
  Poco::Logger& log_;
  std::atomic<std::int64_t> current_id_{kNoRecord};
};

}  // namespace pacenet::cloud
