/*
 * Serves the recent log events over two GET routes, as JSON and as a rendered page. Both handlers
 * read the shared buffer and convert each event with event_json, which the push service uses too,
 * so a pushed event has the same fields as one fetched here.
 */
#include "operator/web_log_controller.h"

#include <limits>

#include "operator/relay_status_monitor.h"
#include "operator/web_status_controller.h"

namespace pacenet::ops {

WebLogController::WebLogController(Poco::AutoPtr<app::LogBuffer> buffer,
                                   const WebTemplates& templates)
    : buffer_(std::move(buffer)), templates_(templates) {}

nlohmann::json WebLogController::event_json(const app::LogEvent& event) {
  return {{"sequence", event.sequence},
          {"time_utc_ms", event.time_utc_ms},
          {"time", format_local_ms(event.time_utc_ms)},
          {"priority", event.priority_name()},
          {"source", event.source},
          {"thread", event.thread},
          {"text", event.text}};
}

void WebLogController::add_routes(WebRouter& router) {
  router.add("GET", "/api/logs", [this](WebExchange& e) {
    // The lower bound of 0 matters for the cast below, which would turn a negative number into a
    // huge sequence.
    const auto after = e.query_number("after", 0, 0, std::numeric_limits<long long>::max());
    const auto limit = e.query_number("limit", 200, 1, 1'000);
    nlohmann::json events = nlohmann::json::array();
    if (buffer_) {
      for (const auto& event : buffer_->events_after(static_cast<std::uint64_t>(after),
                                                     static_cast<std::size_t>(limit))) {
        events.push_back(event_json(event));
      }
    }
    e.send_json({{"events", events}});
  });
  router.add("GET", "/logs", [this](WebExchange& e) {
    nlohmann::json events = nlohmann::json::array();
    std::uint64_t last = 0;
    if (buffer_) {
      for (const auto& event : buffer_->events_after(0, 500)) {
        events.push_back(event_json(event));
        // Events come oldest first, so the loop leaves the newest sequence here. It stays 0
        // without a buffer or events.
        last = event.sequence;
      }
    }
    e.send_html(templates_.render_page(
        "logs", {{"events", events}, {"last_sequence", std::to_string(last)}},
        layout_data(e, "Recent log")));
  });
}

}  // namespace pacenet::ops
