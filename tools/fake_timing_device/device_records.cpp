#include "fake_timing_device/device_records.h"

#include <charconv>

#include "fake_timing_device/request_answers.h"

namespace pacenet::tools {
namespace {

const std::vector<TableColumn> kRecordColumns{{"records.recordId", 4},
                                              {"records.parentId", 3},
                                              {"records.entryCount", 1},
                                              {"records.statusCode", 1},
                                              {"records.text01", 3}};

const std::vector<TableColumn> kEntryColumns{
    {"entries.number01", 1}, {"entries.time01", 4}, {"entries.key02", 4}, {"entries.value01", 3}};

const std::vector<TableColumn> kDetailColumns{{"details.recordId", 4},
                                              {"details.parentId", 3},
                                              {"details.entryCount", 1},
                                              {"details.number01", 1},
                                              {"details.text01", 3}};

std::optional<std::int64_t> number_parameter(const RelayFrame& frame, const std::string& key) {
  const auto found = frame.parameters.find(key);
  if (found == frame.parameters.end()) return std::nullopt;
  std::int64_t value = 0;
  const std::string& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

TableRow record_row(const DeviceRecord& record) {
  return {{record.id, ""},
          {0, record.parent_id ? std::to_string(*record.parent_id) : ""},
          {static_cast<std::int64_t>(record.entries.size()), std::to_string(record.entries.size())},
          {0, "0"},
          {0, record.name}};
}

}  // namespace

const DeviceRecord* DeviceRecords::find(std::int64_t id) const {
  for (const DeviceRecord& record : records_) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

Bytes DeviceRecords::answer(const RelayFrame& frame, const DeviceFrames& frames) const {
  if (frame.kind != RelayFrameKind::kCommand || frame.command_name.empty()) {
    return answer_request(frame, frames);
  }
  const std::int32_t command = frame.sequence_number;
  const auto id = number_parameter(frame, "request.id");
  const std::string& name = frame.command_name;
  std::vector<TableRow> rows;
  if (name == "query.generic") {
    for (const DeviceRecord& record : records_) rows.push_back(record_row(record));
    return frames.result_table(command, kRecordColumns, rows);
  }
  if ((name == "fetch.a" || name == "fetch.d") && id) {
    for (const DeviceRecord& record : records_) {
      if (record.parent_id == id) rows.push_back(record_row(record));
    }
    return frames.result_table(command, kRecordColumns, rows);
  }
  const DeviceRecord* record = id ? find(*id) : nullptr;
  if (name == "fetch.e" && record != nullptr) {
    for (const DeviceEntry& entry : record->entries) {
      rows.push_back({{entry.number, std::to_string(entry.number)},
                      {entry.time_us, ""},
                      {entry.key, ""},
                      {0, entry.label}});
    }
    return frames.result_table(command, kEntryColumns, rows);
  }
  const auto slot = number_parameter(frame, "slot");
  if (name == "fetch.c" && record != nullptr && slot) {
    for (const DeviceEntry& entry : record->entries) {
      if (entry.number != *slot) continue;
      const auto entries = static_cast<std::int64_t>(record->entries.size());
      rows.push_back({{detail_id(record->id, entry.number), ""},
                      {0, std::to_string(record->id)},
                      {entries, std::to_string(entries)},
                      {entry.number, std::to_string(entry.number)},
                      {0, entry.label}});
    }
    return frames.result_table(command, kDetailColumns, rows);
  }
  return answer_request(frame, frames);
}

}  // namespace pacenet::tools
