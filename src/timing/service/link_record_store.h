#pragma once
// LinkRecordStore: what the link command service reads of the relay's store of timing records
// (the store service and its repository). The timing layer sits below the store; the cloud side
// implements this (LinkCommandBackend) and the application shell wires it in.
//
// Every look-up answers none for a missing row and raises nothing for it; a failing database
// throws whatever the store throws.
//
// Thread-safety: implementations must be safe for concurrent use.

#include <cstdint>
#include <optional>

namespace pacenet::timing {

// What the service needs of one stored record: its id and the record it belongs to.
struct LinkStoredRecord {
  std::int64_t record_id = 0;
  std::optional<std::int64_t> parent_id;

  friend bool operator==(const LinkStoredRecord&, const LinkStoredRecord&) = default;
};

class LinkRecordStore {
 public:
  virtual ~LinkRecordStore() = default;

  // The record with this id.
  virtual std::optional<LinkStoredRecord> find(std::int64_t record_id) = 0;
  // The first record found by the first key (first-row look-up A).
  virtual std::optional<LinkStoredRecord> first_by_first_key(std::int64_t key) = 0;
  // The first record found by the second key (first-row look-up B).
  virtual std::optional<LinkStoredRecord> first_by_second_key(std::int64_t key) = 0;
  // The entry count that the record `record_id` carries (through the record that counts its
  // entries).
  virtual std::optional<std::int32_t> entry_count_of(std::int64_t record_id) = 0;
  // The id of the record stored last.
  virtual std::optional<std::int64_t> newest_id() = 0;
  virtual std::int64_t count() = 0;
  // The record the operator works on, which the link-data side reads back as the store's current
  // record; clear_current_id() forgets it.
  virtual void set_current_id(std::int64_t record_id) = 0;
  virtual void clear_current_id() = 0;
  // Whether the repository holds a record with this id.
  virtual bool exists(std::int64_t record_id) = 0;
};

}  // namespace pacenet::timing
