#include "cloud/cloud_record_sender.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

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

bool CloudRecordSender::send(const CloudQueueRead& row) {
  if (!enabled()) return false;
  if (sent_unmarked_ == row.id) {
    mark_sent(row.id, row.entity ? row.entity->reference : std::string());
    return true;
  }
  if (!row.entity) {
    set_aside(row, row.defect);
    return true;
  }
  std::string text;
  try {
    text = nlohmann::json(build_cloud_transfer(*row.entity, store_))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const CloudTransferError& e) {
    set_aside(row, e.what());
    return true;
  } catch (const nlohmann::json::exception& e) {
    set_aside(row, e.what());
    return true;
  }
  try {
    channel_.send_text(text);
  } catch (const std::exception& e) {
    const std::string reason = what_of(e);
    try {
      mark_retry(row, reason);
    } catch (const std::exception& mark_error) {
      log_.error(fmt::format("{}: the failed send could not be noted: {}", describe(row),
                             what_of(mark_error)));
    }
    throw;
  }
  sent_unmarked_ = row.id;
  mark_sent(row.id, row.entity->reference);
  return true;
}

void CloudRecordSender::mark_sent(std::int64_t id, const std::string& reference) {
  const std::int64_t now = clock_.now_utc_ms();
  if (!queue_.set_status(id, CloudQueueStatus::kSent, now, std::nullopt, false)) {
    log_.warning(fmt::format("Queue row {} was sent but had left the queue meanwhile", id));
  }
  sent_unmarked_.reset();
  status_.record_sent(reference, now);
  if (log_.debug()) log_.debug(fmt::format("Queue row {} ({}) sent", id, reference));
}

void CloudRecordSender::set_aside(const CloudQueueRead& row, const std::string& reason) {
  queue_.set_status(row.id, CloudQueueStatus::kFailed, clock_.now_utc_ms(), reason, false);
  log_.error(
      fmt::format("{} cannot be sent and is set aside as FAILED: {}", describe(row), reason));
  status_.record_set_aside(fmt::format("{} set aside: {}", describe(row), reason));
}

void CloudRecordSender::mark_retry(const CloudQueueRead& row, const std::string& reason) {
  const CloudQueueStatus next = next_retry(row.status);
  queue_.set_status(row.id, next, clock_.now_utc_ms(), reason, true);
  log_.warning(fmt::format("{} not sent ({}); it waits as {}", describe(row), reason,
                           timing::enum_name(next)));
  status_.record_retry(fmt::format("waiting to retry {}: {}", describe(row), reason));
}

}  // namespace pacenet::cloud
