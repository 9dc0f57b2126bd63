#include "cloud/cloud_record_sender.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>

#include "cloud/cloud_transfer.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

using app::CloudQueueStatus;

namespace {

std::string what_of(const std::exception& e) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
  return e.what();
}

std::string describe(const CloudQueueRead& row) {
  if (!row.entity) return fmt::format("queue row {}", row.id);
  return fmt::format("queue row {} ({} {})", row.id, timing::enum_name(row.entity->kind()),
                     row.entity->reference);
}

CloudQueueStatus next_retry(CloudQueueStatus status) {
  return status == CloudQueueStatus::kNew ? CloudQueueStatus::kFirstRetry
                                          : CloudQueueStatus::kSecondRetry;
}

}  // namespace

CloudRecordSender::CloudRecordSender(CloudQueueService& queue, TimingStoreService& store,
                                     CloudTextChannel& channel, CloudUploadStatus& status,
                                     runtime::Clock& clock)
    : queue_(queue),
      store_(store),
      channel_(channel),
      status_(status),
      clock_(clock),
      log_(runtime::get_logger("cloud.sender")) {}

bool CloudRecordSender::send(const std::vector<CloudQueueRead>& page) {
  if (!enabled()) return false;
  const Delivered earlier = delivered_unmarked_;
  if (!earlier.ids.empty()) mark_sent(earlier);  // the page was read before this mark

  Delivered delivered;
  const CloudQueueRead* first_handed = nullptr;
  bool complete = true;
  for (const CloudQueueRead& row : page) {
    if (std::ranges::find(earlier.ids, row.id) != earlier.ids.end()) continue;
    if (!enabled()) {
      complete = false;
      break;
    }
    if (!row.entity) {
      set_aside(row, row.defect);
      continue;
    }
    std::string text;
    try {
      text = nlohmann::json(build_cloud_transfer(*row.entity, store_))
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const CloudTransferError& e) {
      set_aside(row, e.what());
      continue;
    } catch (const nlohmann::json::exception& e) {
      set_aside(row, e.what());
      continue;
    }
    try {
      channel_.send_text(text);
    } catch (const std::exception& e) {
      note_channel_failure(row, e);
      throw;
    }
    if (first_handed == nullptr) first_handed = &row;
    delivered.ids.push_back(row.id);
    delivered.last_reference = row.entity->reference;
  }
  if (!delivered.ids.empty()) {
    try {
      channel_.confirm_delivery();
    } catch (const std::exception& e) {
      log_.warning(
          fmt::format("{} rows were handed over but their delivery was not confirmed; "
                      "they stay unsent and go again",
                      delivered.ids.size()));
      note_channel_failure(*first_handed, e);
      throw;
    }
    delivered_unmarked_ = delivered;
    mark_sent(delivered);
  }
  return complete;
}

void CloudRecordSender::mark_sent(const Delivered& delivered) {
  const std::int64_t now = clock_.now_utc_ms();
  const std::int64_t changed = queue_.mark_sent(delivered.ids, now);
  if (changed < static_cast<std::int64_t>(delivered.ids.size())) {
    log_.warning(fmt::format("{} of {} delivered queue rows had left the queue meanwhile",
                             static_cast<std::int64_t>(delivered.ids.size()) - changed,
                             delivered.ids.size()));
  }
  delivered_unmarked_ = {};
  status_.record_sent(delivered.last_reference, now, delivered.ids.size());
  if (log_.debug()) {
    log_.debug(fmt::format("Queue rows {}..{} sent ({} rows)", delivered.ids.front(),
                           delivered.ids.back(), delivered.ids.size()));
  }
}

void CloudRecordSender::set_aside(const CloudQueueRead& row, const std::string& reason) {
  queue_.set_status(row.id, CloudQueueStatus::kFailed, clock_.now_utc_ms(), reason, false);
  log_.error(
      fmt::format("{} cannot be sent and is set aside as FAILED: {}", describe(row), reason));
  status_.record_set_aside(fmt::format("{} set aside: {}", describe(row), reason));
}

void CloudRecordSender::note_channel_failure(const CloudQueueRead& row, const std::exception& e) {
  const std::string reason = what_of(e);
  try {
    mark_retry(row, reason);
  } catch (const std::exception& mark_error) {
    log_.error(fmt::format("{}: the failed send could not be noted: {}", describe(row),
                           what_of(mark_error)));
  }
}

void CloudRecordSender::mark_retry(const CloudQueueRead& row, const std::string& reason) {
  const CloudQueueStatus next = next_retry(row.status);
  queue_.set_status(row.id, next, clock_.now_utc_ms(), reason, true);
  log_.warning(fmt::format("{} not sent ({}); it waits as {}", describe(row), reason,
                           timing::enum_name(next)));
  status_.record_retry(fmt::format("waiting to retry {}: {}", describe(row), reason));
}

}  // namespace pacenet::cloud
