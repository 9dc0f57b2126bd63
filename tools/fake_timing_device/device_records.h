#pragma once
// DeviceRecords: the records a fake timing device keeps, and its answers to the relay's requests
// built from them. Each answer is a whole result table (its definition, then its rows) under the
// sequence number of the request it answers, with table-qualified column names as the device
// writes them:
//   summary (query.generic)          one row per record
//   fetch.a, fetch.d  request.id=K   the records that belong to K (whose parent is K): the rows
//                                    of K and its live results
//   fetch.e  request.id=K            the entries of record K, one row each
//   fetch.c  request.id=K, slot=N    the detail of entry N of record K (no row when K has none)
//   any other query                  an empty table
//   Command49 (a record, a value)    a value list of the record
// Record rows: records.recordId (int64), records.parentId (text, empty for none),
// records.entryCount (int32), records.statusCode (int32, 0), records.text01 (the name, text).
// Entry rows: entries.number01 (the entry number, int32), entries.time01 (microseconds, int64),
// entries.key02 (int64), entries.value01 (text).
// Detail rows: details.recordId (detail_id()), details.parentId, details.entryCount (how many
// entries the record has), details.number01 (the entry number), details.text01 (its label).
//
// Thread-safety: a value; answer() is const and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_timing_device/device_frames.h"
#include "fake_timing_device/relay_frame.h"

namespace pacenet::tools {

struct DeviceEntry {
  std::int32_t number = 0;
  std::int64_t time_us = 0;
  std::int64_t key = 0;
  std::string label;
};

struct DeviceRecord {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::vector<DeviceEntry> entries;
};

class DeviceRecords {
 public:
  DeviceRecords() = default;
  explicit DeviceRecords(std::vector<DeviceRecord> records) : records_(std::move(records)) {}

  // The id under which the detail of entry `number` of record `record_id` goes.
  static std::int64_t detail_id(std::int64_t record_id, std::int32_t number) {
    return record_id * 1'000 + number;
  }

  // The answer to `frame` (see the header comment); nothing for frames that are no request.
  Bytes answer(const RelayFrame& frame, const DeviceFrames& frames) const;

  const std::vector<DeviceRecord>& records() const { return records_; }
  const DeviceRecord* find(std::int64_t id) const;

 private:
  std::vector<DeviceRecord> records_;
};

}  // namespace pacenet::tools
