#pragma once
// LinkDataSink: what the link-data coordinator tells the rest of the relay (the timing store and
// the upload worker) about link data. Implemented outside the timing layer (LinkDataStore of the
// cloud side); every operation but on_link_data() has a default that does nothing or finds
// nothing, so a test sink overrides only what it watches.
//
// Thread-safety: called on the link bus's handler threads; implementations must be thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "timing/frames/status_message.h"
#include "timing/link/durable_ack.h"
#include "timing/model/link_data_record.h"
#include "timing/model/stamped_record.h"
#include "timing/service/link_reply_listener.h"

namespace pacenet::timing {

// One record the coordinator built from link data, to keep and (when `upload`) to send.
struct LinkDataItem {
  std::variant<StampedRecord, LinkDataRecord> record;
  // The device's id of the record this one stems from (for the log lines and the owner).
  std::int64_t source_id = 0;
  // The record it belongs to, when the store knows one.
  std::optional<std::int64_t> owner_id;
  bool upload = true;
  // The acknowledgement of the frame it came from: it waits until the item is stored.
  std::shared_ptr<DurableAck> ack{};
  // Called when the item could not be stored (it will come again): what was learnt from it
  // (the normaliser's filing) is taken back.
  std::function<void()> on_lost{};
};

class LinkDataSink {
 public:
  virtual ~LinkDataSink() = default;

  // Called for every reply event (not for session events) before the listeners see it, on a
  // link bus handler thread: keeps what the reply carries, and returns once it is stored (the
  // listeners read it from the store), taking a Part of the event's ack for it. What it throws
  // is logged and reaches the bus after the listeners saw the event.
  virtual void on_link_data(const LinkReplyEvent& event) = 0;

  // Keeps `item` and, when item.upload, queues it for the cloud, in the order of the calls; the
  // item's ack waits until both are committed. When they cannot be, the item's ack fails (the
  // device sends the frame again) and on_lost runs.
  virtual void keep(LinkDataItem item) { (void)item; }

  // Waits (at most `timeout`) until everything handed over so far is committed or given up;
  // returns whether it is. For a stop that loses nothing.
  virtual bool flush(std::chrono::milliseconds timeout) {
    (void)timeout;
    return true;
  }

  // The store's current record id, none when there is none.
  virtual std::optional<std::int64_t> current_record_id() { return std::nullopt; }
  // The id of the record `record_id` belongs to, none when the record or its owner is unknown.
  virtual std::optional<std::int64_t> owner_of(std::int64_t record_id) {
    (void)record_id;
    return std::nullopt;
  }
  // The entry count that the record `record_id` carries, none when unknown.
  virtual std::optional<std::int32_t> entry_count_of(std::int64_t record_id) {
    (void)record_id;
    return std::nullopt;
  }
  // Whether a record with this id is stored.
  virtual bool is_stored(std::int64_t record_id) {
    (void)record_id;
    return false;
  }
  // The timing system's state arrived (the coordinator's collaborator step).
  virtual void on_device_status(const StatusMessage& status) { (void)status; }
};

}  // namespace pacenet::timing
