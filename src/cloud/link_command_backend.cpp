#include "cloud/link_command_backend.h"

#include <stdexcept>

namespace pacenet::cloud {
namespace {

std::optional<timing::LinkStoredRecord> view_of(const std::optional<app::StoredRecord>& record) {
  if (!record) return std::nullopt;
  return timing::LinkStoredRecord{record->record_id, record->parent_id};
}

timing::LinkQueuedEntry entry_of(const app::CloudQueueEntity& entity, std::int64_t record_id) {
  return timing::LinkQueuedEntry{entity.id, record_id};
}

}  // namespace

std::optional<timing::LinkStoredRecord> LinkCommandBackend::find(std::int64_t record_id) {
  return view_of(store_.find(record_id));
}

std::optional<timing::LinkStoredRecord> LinkCommandBackend::first_by_first_key(std::int64_t key) {
  return view_of(store_.first_by_first_key(key));
}

std::optional<timing::LinkStoredRecord> LinkCommandBackend::first_by_second_key(std::int64_t key) {
  return view_of(store_.first_by_second_key(key));
}

std::optional<std::int32_t> LinkCommandBackend::entry_count_of(std::int64_t record_id) {
  // The same count the link-data side reads: without an entry-count record yet (a first full
  // fetch), the one the record was stored with; else no entry would ever be fetched.
  return store_.entry_count_of(record_id);
}

std::optional<std::int64_t> LinkCommandBackend::newest_id() {
  const auto newest = store_.newest();
  if (!newest) return std::nullopt;
  return newest->record_id;
}

app::StoredRecord LinkCommandBackend::stored(std::int64_t record_id) {
  auto record = store_.find(record_id);
  if (!record) {
    throw std::runtime_error("record " + std::to_string(record_id) +
                             " is not in the store; nothing queued");
  }
  return std::move(*record);
}

timing::LinkQueuedEntry LinkCommandBackend::enqueue_record(std::int64_t record_id) {
  return entry_of(worker_.enqueue_record(stored(record_id)), record_id);
}

timing::LinkQueuedEntry LinkCommandBackend::enqueue_by_first_key(std::int64_t record_id) {
  return entry_of(worker_.enqueue_by_first_key(stored(record_id)), record_id);
}

timing::LinkQueuedEntry LinkCommandBackend::enqueue_counted(std::int64_t record_id,
                                                            std::int32_t count) {
  return entry_of(worker_.enqueue_counted(record_id, count), record_id);
}

timing::LinkQueuedEntry LinkCommandBackend::enqueue_full(std::int64_t record_id,
                                                         std::int32_t value) {
  return entry_of(worker_.enqueue_full(record_id, value), record_id);
}

bool LinkCommandBackend::needs_record_upload(std::int64_t record_id) {
  const auto entry = worker_.find_entry(app::CloudQueueKind::kRecord, record_id);
  return !entry || entry->status == app::CloudQueueStatus::kFailed;
}

}  // namespace pacenet::cloud
