/*
 * Turns queue rows into texts for the channel and settles each row's status from what comes back.
 * send() collects the rows it has handed over, confirm() asks the channel about that batch, and
 * mark_sent() writes the result to the queue. Failures in either step pass through blame(), which
 * decides between rethrowing and counting an attempt against one row. Two members carry over from
 * one send() to the next: the delivered rows whose mark failed, and the one-at-a-time mode.
 */
#include "cloud/cloud_record_sender.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>

#include "cloud/cloud_channel_exception.h"
#include "cloud/cloud_transfer.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

using app::CloudQueueStatus;

namespace {

// Poco's what() gives just the exception's class name; the message is in displayText().
std::string what_of(const std::exception& e) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
  return e.what();
}

std::string describe(const CloudQueueRead& row) {
  if (!row.entity) return fmt::format("queue row {}", row.id);
  return fmt::format("queue row {} ({} {})", row.id, timing::enum_name(row.entity->kind()),
                     row.entity->reference);
}

bool refused_as_too_big(const std::exception& e) {
  const auto* channel = dynamic_cast<const CloudChannelException*>(&e);
  return channel != nullptr && channel->refused_as_too_big();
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
  // A copy, because mark_sent() empties delivered_unmarked_ while the ids are still needed to skip
  // rows below. If the mark fails again, the exception leaves before anything new is sent and the
  // member keeps its rows.
  const Delivered earlier = delivered_unmarked_;
  if (!earlier.ids.empty()) mark_sent(earlier);  // the page was read before this mark

  // The page's stored records in one read, not one look-up per row.
  std::vector<std::int64_t> record_ids;
  record_ids.reserve(page.size());
  for (const CloudQueueRead& row : page) {
    if (!row.entity) continue;
    if (const auto id = referenced_record_id(*row.entity)) record_ids.push_back(*id);
  }
  const auto records = store_.find_all(record_ids);
  // The pointers it returns point into `records`, which therefore has to live through the whole
  // loop. A null pointer stands for a record the store did not return.
  const StoredRecordLookup lookup = [&records](std::int64_t id) -> const app::StoredRecord* {
    const auto found = records.find(id);
    return found == records.end() ? nullptr : &found->second;
  };

  Delivered handed;
  const CloudQueueRead* first_handed = nullptr;
  bool complete = true;
  for (const CloudQueueRead& row : page) {
    // The page still lists these rows as waiting. With 5 and 6 just marked and a page of 5, 6 and
    // 7, only 7 goes out.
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
      // Invalid UTF-8 in a record is replaced by the substitution character instead of making
      // dump() throw, so a bad byte does not cost the row.
      text = nlohmann::json(build_cloud_transfer(*row.entity, lookup))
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
      // What went before on this page is not confirmed either: it goes again with this row.
      if (!blame(first_handed != nullptr ? *first_handed : row, handed.ids.size() + 1, e)) throw;
      // The blamed row's status has changed in the database, so the rest of this page is left for
      // a fresh read.
      return true;
    }
    if (first_handed == nullptr) first_handed = &row;
    handed.ids.push_back(row.id);
    handed.last_reference = row.entity->reference;
    // The batch is this single row, so a refusal can be pinned on it. Emptying the batch makes the
    // next row the first of its own.
    if (one_at_a_time_) {
      if (!confirm(handed, *first_handed)) return true;
      handed = {};
      first_handed = nullptr;
    }
  }
  if (!handed.ids.empty() && !confirm(handed, *first_handed)) return true;
  // A whole page went one at a time without a refusal: the one that was refused is not among
  // the first rows any more (or its refusal was not its own).
  if (complete) one_at_a_time_ = false;
  return complete;
}

bool CloudRecordSender::confirm(const Delivered& handed, const CloudQueueRead& first) {
  try {
    channel_.confirm_delivery();
  } catch (const std::exception& e) {
    log_.warning(
        fmt::format("{} rows were handed over but their delivery was not confirmed; they "
                    "stay unsent and go again: {}",
                    handed.ids.size(), what_of(e)));
    // Rethrows the exception being handled, so the caller sees the channel's original failure.
    if (!blame(first, handed.ids.size(), e)) throw;
    return false;
  }
  // Remembered before the database is touched: if the mark throws, the next send() finds the rows
  // here.
  delivered_unmarked_ = handed;
  mark_sent(handed);
  return true;
}

bool CloudRecordSender::blame(const CloudQueueRead& first, std::size_t rows,
                              const std::exception& e) {
  // The channel's and the network's failures are nobody's row's: the rows keep their state.
  if (!refused_as_too_big(e)) return false;
  if (rows > 1) {
    // One of them was too large: from now on each row is confirmed by itself until it is found.
    log_.warning(
        fmt::format("The cloud service refused one of {} rows as too large; they go "
                    "one at a time until it is found",
                    rows));
    // Returning false makes the caller rethrow. No row has changed, so the same rows come back and
    // are then sent singly.
    one_at_a_time_ = true;
    return false;
  }
  // A row that will come back goes by itself again; once set aside, pages go whole again.
  one_at_a_time_ = first.status != CloudQueueStatus::kSecondRetry;
  count_against(first, what_of(e));
  return true;
}

// `delivered` must hold at least one id and must not be delivered_unmarked_ itself, which is
// emptied here before the ids are used again.
void CloudRecordSender::mark_sent(const Delivered& delivered) {
  const std::int64_t now = clock_.now_utc_ms();
  const std::int64_t changed = queue_.mark_sent(delivered.ids, now);
  // Rows that were no longer waiting are not changed. With 5 delivered and 3 changed the line
  // reads "2 of 5", yet the status below counts all 5, since the service has them.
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
  // No attempt is counted, because the row never reached the channel.
  queue_.set_status(row.id, CloudQueueStatus::kFailed, clock_.now_utc_ms(), reason, false);
  log_.error(
      fmt::format("{} cannot be sent and is set aside as FAILED: {}", describe(row), reason));
  status_.record_set_aside(fmt::format("{} set aside: {}", describe(row), reason));
}

void CloudRecordSender::count_against(const CloudQueueRead& row, const std::string& reason) {
  // The status is the one read with the page. A row refused each time goes from kNew to
  // kFirstRetry, then to kSecondRetry, and the third refusal ends here as kFailed.
  if (row.status == CloudQueueStatus::kSecondRetry) {
    queue_.set_status(row.id, CloudQueueStatus::kFailed, clock_.now_utc_ms(), reason, true);
    log_.error(fmt::format("{} failed a third time and is set aside as FAILED: {}", describe(row),
                           reason));
    status_.record_set_aside(fmt::format("{} set aside: {}", describe(row), reason));
    return;
  }
  const CloudQueueStatus next = row.status == CloudQueueStatus::kNew
                                    ? CloudQueueStatus::kFirstRetry
                                    : CloudQueueStatus::kSecondRetry;
  queue_.set_status(row.id, next, clock_.now_utc_ms(), reason, true);
  log_.warning(fmt::format("{} not sent ({}); it waits as {}", describe(row), reason,
                           timing::enum_name(next)));
  status_.record_retry(fmt::format("waiting to retry {}: {}", describe(row), reason));
}

}  // namespace pacenet::cloud
