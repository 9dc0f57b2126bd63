#pragma once
// CloudTransfer: what the relay sends the cloud service for one queue row, as one JSON text
// message:
//   {"type": "record", "queueId": 17, "reference": "4711", "queuedAt": 1700000000000,
//    "data": {...}}
// type names the row kind (record, firstKey, counted, full, snapshot); queueId is the row's id,
// unique and rising, so that the service can drop the one message a crash of the relay may send
// twice; data holds the kind's content built from the stored records (see
// build_cloud_transfer).

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/cloud_queue_entity.h"
#include "core/stored_record.h"

namespace pacenet::cloud {

struct CloudTransfer {
  std::string type;
  std::int64_t queue_id = 0;
  std::string reference;
  std::int64_t queued_at = 0;
  nlohmann::json data = nlohmann::json::object();
};

void to_json(nlohmann::json& out, const CloudTransfer& transfer);

// A row that cannot become a transfer for a reason of its own (not the network's): a reference
// that is not a record id, a stored record that is missing or not JSON, a snapshot in an unknown
// format or with properties that do not read. Sending it again would fail the same way.
class CloudTransferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Gives the stored record with an id (valid until the next call), or null when none is stored.
using StoredRecordLookup = std::function<const app::StoredRecord*(std::int64_t record_id)>;

// The id of the stored record that `row` refers to; none for a kind that refers to none (a
// snapshot) and for a reference that is not a record id.
std::optional<std::int64_t> referenced_record_id(const app::CloudQueueEntity& row);

// The transfer of `row`, reading the stored record it refers to through `lookup`:
//   record    {"recordId", "recordKind", "recordCreatedAt", "record": the stored JSON}
//   firstKey  {"recordId", "parentId", "firstKey", "secondKey", "record"}
//   counted   {"recordId", "count", "record"}
//   full      {"recordId", "value", "record"}
//   snapshot  {"format", "record": the TimingRecord read from the payload and written anew}
// Throws CloudTransferError as above; what `lookup` throws propagates as it is.
CloudTransfer build_cloud_transfer(const app::CloudQueueEntity& row,
                                   const StoredRecordLookup& lookup);

}  // namespace pacenet::cloud
