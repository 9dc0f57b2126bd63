#include "operator/web_status_controller.h"

#include "timing/enum_table.h"

namespace pacenet::ops {

namespace {

constexpr const char* kUnknown = "unknown";

const char* upload_state_text(cloud::UploadWorkerState state) {
  switch (state) {
    case cloud::UploadWorkerState::kStopped:
      return "stopped";
    case cloud::UploadWorkerState::kRunning:
      return "running";
    case cloud::UploadWorkerState::kHalted:
      return "halted after failures";
  }
  return kUnknown;
}

std::string body_summary(const std::string& body) {
  constexpr std::size_t kMax = 160;
  if (body.size() <= kMax) return body;
  return body.substr(0, kMax) + "…";
}

}  // namespace

nlohmann::json layout_data(const WebExchange& exchange, const std::string& title) {
  nlohmann::json data{{"title", title}};
  if (exchange.session) data["csrf"] = exchange.session->csrf_token;
  if (const auto& principal = exchange.principal()) {
    data["user"] = {{"name", principal->name}, {"role", principal->role}};
    data["operator"] = principal->role == "OPERATOR";
  }
  return data;
}

WebStatusController::WebStatusController(const RelayStatusMonitor* monitor,
                                         const WebTemplates& templates)
    : monitor_(monitor), templates_(templates) {}

RelayStatusSnapshot WebStatusController::snapshot() const {
  if (monitor_ == nullptr) return {};
  return monitor_->snapshot();
}

nlohmann::json WebStatusController::status_json(const RelayStatusSnapshot& s) {
  nlohmann::json j;
  j["taken_utc_ms"] = s.taken_utc_ms;
  j["taken"] = s.taken_utc_ms > 0 ? format_utc_ms(s.taken_utc_ms) : kUnknown;
  j["version"] = s.version.value_or(kUnknown);

  nlohmann::json links = nlohmann::json::array();
  if (s.links) {
    for (const auto& link : *s.links) {
      links.push_back({{"host", link.host},
                       {"port", std::to_string(link.port)},
                       {"kind", std::string(timing::enum_name(link.kind))},
                       {"connected", link.connected},
                       {"state", link.connected ? "connected" : "down"},
                       {"mode", std::string(timing::enum_name(link.protocol_mode))},
                       {"peer", link.peer_name},
                       {"pending", std::to_string(link.pending_requests)}});
    }
  }
  j["links"] = links;
  j["links_text"] = !s.links ? kUnknown : s.links->empty() ? "no link" : "";

  nlohmann::json cloud;
  cloud["connected"] = !s.cloud_connected   ? kUnknown
                       : *s.cloud_connected ? "reachable"
                                            : "not reachable";
  if (s.uploads) {
    cloud["uploads"] = upload_state_text(s.uploads->state);
    cloud["sent"] = std::to_string(s.uploads->sent_count);
    cloud["retries"] = std::to_string(s.uploads->retry_count);
    cloud["set_aside"] = std::to_string(s.uploads->set_aside_count);
    cloud["failed_passes"] = std::to_string(s.uploads->failed_passes);
    cloud["last_sent"] =
        s.uploads->last_sent_utc_ms ? format_utc_ms(*s.uploads->last_sent_utc_ms) : "none";
    cloud["notice"] = s.uploads->notice;
  } else {
    for (const char* key :
         {"uploads", "sent", "retries", "set_aside", "failed_passes", "last_sent", "notice"}) {
      cloud[key] = kUnknown;
    }
  }
  j["cloud"] = cloud;

  nlohmann::json queue = nlohmann::json::array();
  for (const auto status : timing::enum_all<app::CloudQueueStatus>()) {
    std::string count = kUnknown;
    if (s.queue_counts) {
      auto found = s.queue_counts->find(status);
      count = std::to_string(found == s.queue_counts->end() ? 0 : found->second);
    }
    queue.push_back({{"status", std::string(timing::enum_name(status))}, {"count", count}});
  }
  j["queue"] = queue;

  j["record_count"] = s.record_count ? std::to_string(*s.record_count) : kUnknown;
  nlohmann::json records = nlohmann::json::array();
  if (s.last_records) {
    for (const auto& record : *s.last_records) {
      records.push_back({{"record_id", std::to_string(record.record_id)},
                         {"kind", std::string(timing::enum_name(record.kind))},
                         {"created", format_utc_ms(record.created_utc_ms)},
                         {"body", body_summary(record.body)}});
    }
  }
  j["records"] = records;
  j["records_text"] = !s.last_records ? kUnknown : s.last_records->empty() ? "none" : "";
  j["problems"] = s.problems;
  return j;
}

std::string WebStatusController::status_text() const {
  return status_json(snapshot()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WebStatusController::add_routes(WebRouter& router) {
  router.add("GET", "/", [this](WebExchange& e) {
    e.send_html(
        templates_.render_page("status", status_json(snapshot()), layout_data(e, "Relay status")));
  });
  router.add("GET", "/api/status",
             [this](WebExchange& e) { e.send_json(status_json(snapshot())); });
}

}  // namespace pacenet::ops
