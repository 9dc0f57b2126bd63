/*
 * Answers two GET routes with pages of stored records and of queue rows. Both handlers read their
 * parameters first, then answer 503 if the source is null, and only then read the rows and convert
 * them one by one. Records are paged by id, so rows added at the top do not shift the following
 * page; the queue is paged by number.
 */
#include "operator/web_record_controller.h"

#include <limits>
#include <stdexcept>

#include "operator/relay_status_monitor.h"
#include "timing/model/enum_table.h"

namespace pacenet::ops {

namespace {

nlohmann::json record_json(const app::StoredRecord& record) {
  nlohmann::json j{{"record_id", record.record_id},
                   {"kind", std::string(timing::enum_name(record.kind))},
                   {"created_utc_ms", record.created_utc_ms},
                   {"parent_id", nullptr},
                   {"first_key", nullptr},
                   {"second_key", nullptr},
                   {"entry_count", nullptr}};
  // The optional fields were set to null above, so each record has the same keys whether or not it
  // has the values.
  if (record.parent_id) j["parent_id"] = *record.parent_id;
  if (record.first_key) j["first_key"] = *record.first_key;
  if (record.second_key) j["second_key"] = *record.second_key;
  if (record.entry_count) j["entry_count"] = *record.entry_count;
  // The body is the record's JSON; a row that holds something else is shown as its text.
  j["body"] = nlohmann::json::parse(record.body, nullptr, false);
  // With exceptions turned off, parse marks invalid text with a discarded value instead of
  // throwing, so one such row does not fail the whole page.
  if (j["body"].is_discarded()) j["body"] = record.body;
  return j;
}

nlohmann::json queue_json(const cloud::CloudQueueRead& row) {
  nlohmann::json j{{"id", row.id},
                   {"status", std::string(timing::enum_name(row.status))},
                   {"updated_utc_ms", row.updated_utc_ms}};
  // A row without an entity still shows its id, status and time, with the defect in place of the
  // fields below.
  if (!row.entity) {
    j["defect"] = row.defect;
    return j;
  }
  const app::CloudQueueEntity& e = *row.entity;
  j["kind"] = std::string(timing::enum_name(e.kind()));
  j["created_utc_ms"] = e.created_utc_ms;
  j["reference"] = e.reference;
  j["attempts"] = e.attempts;
  j["failure"] = e.failure ? nlohmann::json(*e.failure) : nlohmann::json(nullptr);
  return j;
}

std::set<app::CloudQueueStatus> statuses_of(const std::optional<std::string>& text) {
  std::set<app::CloudQueueStatus> statuses;
  if (!text || text->empty()) {
    for (auto status : timing::enum_all<app::CloudQueueStatus>()) statuses.insert(status);
    return statuses;
  }
  std::size_t start = 0;
  // For "NEW,SENT" the first round takes 0 to 3 and the second 4 to 8; start is then 9, past the
  // size of 8. The <= also brings up the empty name after a trailing comma, where start equals the
  // size.
  while (start <= text->size()) {
    std::size_t end = text->find(',', start);
    if (end == std::string::npos) end = text->size();
    const std::string name = text->substr(start, end - start);
    const auto status = timing::enum_find_name<app::CloudQueueStatus>(name);
    if (!status) throw std::invalid_argument("unknown queue status: " + name.substr(0, 32));
    // The set absorbs a status named twice.
    statuses.insert(*status);
    start = end + 1;
  }
  return statuses;
}

}  // namespace

WebRecordController::WebRecordController(app::DataSource* data_source,
                                         cloud::TimingStoreService* store,
                                         cloud::CloudQueueService* queue)
    : data_source_(data_source), store_(store), queue_(queue) {}

void WebRecordController::add_routes(WebRouter& router) {
  router.add("GET", "/api/records", [this](WebExchange& e) { records(e); });
  router.add("GET", "/api/queue", [this](WebExchange& e) { queue(e); });
}

void WebRecordController::records(WebExchange& exchange) {
  const auto size = exchange.query_number("size", 20, 1, kMaxPageSize);
  // Looked up separately, because the default of before cannot be told from the same number given
  // by the client.
  const bool has_before = exchange.query("before").has_value();
  const auto before = exchange.query_number("before", std::numeric_limits<long long>::max(),
                                            std::numeric_limits<long long>::min(),
                                            std::numeric_limits<long long>::max());
  if (data_source_ == nullptr) {
    exchange.send_json({{"error", "records are not available"}}, 503);
    return;
  }
  const auto page =
      read_stored_records(*data_source_, has_before ? "record_id < ?" : "",
                          has_before ? std::optional<std::int64_t>(before) : std::nullopt,
                          "record_id DESC", static_cast<std::size_t>(size));
  nlohmann::json items = nlohmann::json::array();
  for (const auto& record : page) items.push_back(record_json(record));
  nlohmann::json answer{{"size", size}, {"items", items}, {"next_before", nullptr}};
  // A full page may have more below it. With 40 records and size 20 the second page is full too,
  // so a third request returns no items and a null next_before. As size is at least 1, back() is
  // not called on an empty page.
  if (static_cast<long long>(page.size()) == size) answer["next_before"] = page.back().record_id;
  // Comes from the store, not from the page query, and takes no account of before.
  answer["total"] = store_ != nullptr ? nlohmann::json(store_->count()) : nlohmann::json(nullptr);
  exchange.send_json(answer);
}

void WebRecordController::queue(WebExchange& exchange) {
  const auto size = exchange.query_number("size", 20, 1, kMaxPageSize);
  const auto page = exchange.query_number("page", 0, 0, 1'000'000);
  const auto statuses = statuses_of(exchange.query("status"));
  if (queue_ == nullptr) {
    exchange.send_json({{"error", "the queue is not available"}}, 503);
    return;
  }
  const auto rows = queue_->find_page(
      statuses,
      cloud::PageRequest{static_cast<std::int32_t>(page), static_cast<std::int32_t>(size)});
  nlohmann::json items = nlohmann::json::array();
  for (const auto& row : rows) items.push_back(queue_json(row));
  const std::int64_t total = queue_->count(statuses);
  // The page count rounds up: 41 rows at size 20 give (41 + 20 - 1) / 20 = 3, and 0 rows give 0.
  exchange.send_json({{"page", page},
                      {"size", size},
                      {"total", total},
                      {"pages", (total + size - 1) / size},
                      {"items", items}});
}

}  // namespace pacenet::ops
