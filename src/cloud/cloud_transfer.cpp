/*
 * Turns a cloud queue row into the message to send. build_cloud_transfer() copies the columns that
 * the kinds share, then picks type and data by the alternative held in row.fields: four kinds
 * embed the stored record that the reference points to, and a snapshot carries its own payload.
 * Content that cannot be used raises CloudTransferError, and to_json() gives the finished transfer
 * its wire form.
 */
#include "cloud/cloud_transfer.h"

#include <charconv>
#include <system_error>

#include "timing/model/timing_record.h"

namespace pacenet::cloud {

using app::CloudQueueEntity;
using nlohmann::json;

namespace {

// An absent value is written as null instead of being left out, so the member is in the message
// either way.
template <class T>
json json_or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Accepts the text only when the whole of it is one number that fits 64 bits: "4711" gives 4711,
// while "47x" stops before its end and gives none, as do "+47", " 47" and an empty text.
std::optional<std::int64_t> parse_record_id(const std::string& text) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

std::int64_t record_id_of(const CloudQueueEntity& row) {
  const auto id = parse_record_id(row.reference);
  if (!id) throw CloudTransferError("reference '" + row.reference + "' is not a record id");
  return *id;
}

// The pointer from the lookup is good only until the next lookup, so the body is parsed into a
// value of its own before returning.
json stored_body(const StoredRecordLookup& lookup, std::int64_t record_id) {
  const app::StoredRecord* record = lookup(record_id);
  if (record == nullptr) {
    throw CloudTransferError("stored record " + std::to_string(record_id) + " is missing");
  }
  json body = json::parse(record->body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    throw CloudTransferError("stored record " + std::to_string(record_id) +
                             " does not hold a JSON object");
  }
  return body;
}

json snapshot_data(const app::SnapshotQueueFields& fields) {
  if (fields.format != app::kSnapshotFormat) {
    throw CloudTransferError("snapshot format " + std::to_string(fields.format) + " is not known");
  }
  const json payload = json::parse(fields.payload, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded() || !payload.is_object()) {
    throw CloudTransferError("snapshot payload is not a JSON object");
  }
  timing::TimingRecord record;
  // A std::exception from from_json() becomes a CloudTransferError, so that a payload that does
  // not read counts as the row's own failure and not as the network's.
  try {
    from_json(payload, record);
  } catch (const std::exception& e) {
    throw CloudTransferError(std::string("snapshot payload does not read: ") + e.what());
  }
  return json{{"format", fields.format}, {"record", record}};
}

}  // namespace

void to_json(json& out, const CloudTransfer& transfer) {
  out = json{{"type", transfer.type},
             {"queueId", transfer.queue_id},
             {"reference", transfer.reference},
             {"queuedAt", transfer.queued_at},
             {"data", transfer.data}};
}

// Gives none for a bad reference where build_cloud_transfer() throws. A snapshot is ruled out by
// its kind, before its reference is looked at.
std::optional<std::int64_t> referenced_record_id(const CloudQueueEntity& row) {
  if (std::holds_alternative<app::SnapshotQueueFields>(row.fields)) return std::nullopt;
  return parse_record_id(row.reference);
}

CloudTransfer build_cloud_transfer(const CloudQueueEntity& row, const StoredRecordLookup& lookup) {
  CloudTransfer transfer;
  transfer.queue_id = row.id;
  transfer.reference = row.reference;
  transfer.queued_at = row.created_utc_ms;
  std::visit(
      [&](const auto& fields) {
        using F = std::decay_t<decltype(fields)>;
        if constexpr (std::is_same_v<F, app::RecordQueueFields>) {
          // A bad reference throws here, before the lookup is called; the other kinds that refer
          // to a record keep the same order.
          const std::int64_t id = record_id_of(row);
          transfer.type = "record";
          transfer.data = json{{"recordId", id},
                               {"recordKind", timing::enum_name(fields.record_kind)},
                               {"recordCreatedAt", fields.record_created_utc_ms},
                               {"record", stored_body(lookup, id)}};
        } else if constexpr (std::is_same_v<F, app::FirstKeyQueueFields>) {
          const std::int64_t id = record_id_of(row);
          transfer.type = "firstKey";
          transfer.data = json{{"recordId", id},
                               {"parentId", json_or_null(fields.parent_id)},
                               {"firstKey", json_or_null(fields.first_key)},
                               {"secondKey", json_or_null(fields.second_key)},
                               {"record", stored_body(lookup, id)}};
        } else if constexpr (std::is_same_v<F, app::CountedQueueFields>) {
          const std::int64_t id = record_id_of(row);
          transfer.type = "counted";
          transfer.data =
              json{{"recordId", id}, {"count", fields.count}, {"record", stored_body(lookup, id)}};
        } else if constexpr (std::is_same_v<F, app::FullQueueFields>) {
          const std::int64_t id = record_id_of(row);
          transfer.type = "full";
          transfer.data =
              json{{"recordId", id}, {"value", fields.value}, {"record", stored_body(lookup, id)}};
        } else {
          // A new alternative in the fields variant stops the build here until it gets a branch of
          // its own.
          static_assert(std::is_same_v<F, app::SnapshotQueueFields>);
          transfer.type = "snapshot";
          transfer.data = snapshot_data(fields);
        }
      },
      row.fields);
  return transfer;
}

}  // namespace pacenet::cloud
