/*
 * Turns a status snapshot and the discovered timing devices into JSON made of display texts, and
 * serves it as a page and as two API routes. A status request takes a fresh snapshot from the
 * monitor, status_json() maps it without touching the controller, and the result goes out as JSON
 * or through the templates. Parts that could not be read stay apart from parts that are merely
 * empty: the first give null or "unknown", the second 0, "none" or a reason. The controller keeps
 * no status between requests, just the monitor and the templates.
 */
#include "operator/web_status_controller.h"

#include <utility>

#include "timing/model/enum_table.h"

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
  // Reached for a value outside the cases above; with no default in the switch, a compiler that
  // warns about switches can point out a state that lacks a case.
  return kUnknown;
}

// "linkTag" -> "Link tag".
std::string label_of(const std::string& key) {
  std::string label;
  for (const char c : key) {
    if (c >= 'A' && c <= 'Z') {
      label += ' ';
      label += static_cast<char>(c - 'A' + 'a');
    } else if (c == '_') {
      label += ' ';
    } else {
      // The ranges above are ASCII, so the bytes of other UTF-8 letters arrive here and pass
      // unchanged.
      label += c;
    }
  }
  // Raises the first letter alone: "set_aside" has become "set aside" by now and ends as "Set
  // aside".
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') {
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
  }
  return label;
}

// A value as a reader wants it: a text as it is (a text that holds JSON is read as that JSON),
// a list or object as "label: value" parts.
std::string value_text(const nlohmann::json& value, int depth = 0) {
  // Counted in bytes and applied at each level of the recursion, so an inner value is cut before
  // its parent joins it, and the joined text may be cut again.
  constexpr std::size_t kMax = 300;
  std::string text;
  if (value.is_string()) {
    const std::string& raw = value.get_ref<const std::string&>();
    // Texts at depth 0 and 1 are tried as JSON, deeper ones are shown raw, so JSON nested in
    // strings cannot unfold without end. The test of the first character keeps texts such as "12"
    // or "true" exactly as written.
    if (depth < 2 && !raw.empty() && (raw.front() == '[' || raw.front() == '{')) {
      const auto inner = nlohmann::json::parse(raw, nullptr, false);
      // With exceptions off, a failed parse gives a discarded value; "[draft" therefore falls
      // through and is shown as plain text.
      if (!inner.is_discarded()) return value_text(inner, depth + 1);
    }
    text = raw;
  } else if (value.is_null()) {
    text = "-";
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (!text.empty()) text += ", ";
      // Items below depth 3 are printed as compact JSON, which bounds the recursion however deep
      // the value is.
      text += label_of(key) + ": " + (depth < 3 ? value_text(item, depth + 1) : item.dump());
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (!text.empty()) text += "; ";
      text += depth < 3 ? value_text(item, depth + 1) : item.dump();
    }
    if (text.empty()) text = "none";
  } else {
    text = value.dump();
  }
  if (text.size() > kMax) {
    // Moves the cut back to the start of a UTF-8 character. If a two-byte character fills bytes
    // 299 and 300, byte 300 is a continuation byte, so the cut becomes 299 and the whole character
    // is dropped, not half of it.
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "…";
  }
  return text;
}

nlohmann::json shown_record(const app::StoredRecord& record) {
  nlohmann::json fields = nlohmann::json::array();
  const auto body = nlohmann::json::parse(record.body, nullptr, false);
  if (body.is_object()) {
    // nlohmann::json keeps object keys sorted, so the fields come in key order, not in the order
    // the body was written.
    for (const auto& [key, value] : body.items()) {
      fields.push_back({{"label", label_of(key)}, {"value", value_text(value)}});
    }
  } else {
    // Takes a body that is not JSON as well as one that is a list or a plain value. The body is
    // passed as text, and value_text() still reads a list in it as JSON.
    fields.push_back({{"label", "Record"}, {"value", value_text(record.body)}});
  }
  return {{"number", device_record_number(record)},
          {"kind", record_kind_text(record.kind)},
          {"created", format_local_ms(record.created_utc_ms)},
          {"created_utc_ms", record.created_utc_ms},
          {"fields", fields}};
}

}  // namespace

WebStatusController::WebStatusController(const RelayStatusMonitor* monitor,
                                         const WebTemplates& templates)
    : monitor_(monitor), templates_(templates) {}

RelayStatusSnapshot WebStatusController::snapshot() const {
  // An empty snapshot takes the same path as a real one, so status_json() needs no case for an
  // absent monitor.
  if (monitor_ == nullptr) return {};
  return monitor_->snapshot();
}

nlohmann::json WebStatusController::status_json(const RelayStatusSnapshot& s) {
  // Counts are JSON numbers; a part that could not be read is null, and its "…_text" says so.
  const auto count_or_null = [](const auto& value) -> nlohmann::json {
    // Tests whether a value is present, not what it is, so a count of 0 stays the number 0.
    if (value) return *value;
    return nullptr;
  };
  // Writes one time under two keys. For "since" these are "since_utc_ms" with the raw number and
  // "since" with the display text; without a time they are null and "".
  const auto time_fields = [&](nlohmann::json& j, const std::string& name,
                               std::optional<std::int64_t> utc_ms) {
    j[name + "_utc_ms"] = count_or_null(utc_ms);
    j[name] = utc_ms ? format_local_ms(*utc_ms) : "";
  };
  nlohmann::json j;
  j["taken_utc_ms"] = s.taken_utc_ms;
  j["taken"] = s.taken_utc_ms > 0 ? format_local_ms(s.taken_utc_ms) : kUnknown;
  j["version"] = s.version.value_or(kUnknown);

  nlohmann::json health;
  for (const auto& [name, state] :
       {std::pair<const char*, const HealthState*>{"link", &s.health.link},
        {"cloud", &s.health.cloud},
        {"login", &s.health.login},
        {"uploads", &s.health.uploads}}) {
    nlohmann::json part{{"level", std::string(health_word(state->level))},
                        {"state", state->state},
                        {"reason", state->reason},
                        {"known", state->level != HealthLevel::kUnknown}};
    time_fields(part, "since", state->since_utc_ms);
    // The age runs up to the time of the snapshot, not to the present, so all ages in one answer
    // refer to the same moment. It stays empty while the part is OK or its start is not known.
    part["for"] = state->since_utc_ms && state->level != HealthLevel::kOk
                      ? "for " + format_age(*state->since_utc_ms, s.taken_utc_ms)
                      : "";
    health[name] = part;
  }
  health["waiting_rows"] = s.health.waiting_rows;
  time_fields(health, "oldest_waiting", s.health.oldest_waiting_utc_ms);
  health["oldest_waiting_age"] = s.health.oldest_waiting_utc_ms
                                     ? format_age(*s.health.oldest_waiting_utc_ms, s.taken_utc_ms)
                                     : "";
  j["health"] = health;
  j["summary"] = render_summary(s);

  nlohmann::json links = nlohmann::json::array();
  if (s.links) {
    for (const auto& link : *s.links) {
      links.push_back({{"host", link.host},
                       {"port", link.port},
                       {"kind", std::string(timing::enum_name(link.kind))},
                       {"connected", link.connected},
                       {"state", link.connected ? "connected" : "down"},
                       {"mode", std::string(timing::enum_name(link.protocol_mode))},
                       {"peer", link.peer_name},
                       {"pending", link.pending_requests}});
    }
  }
  j["links"] = links;
  // "links" is an empty array both when the links could not be read and when there are none; this
  // text tells the two apart, and gives the link health reason for the second.
  j["links_text"] = !s.links ? kUnknown : s.links->empty() ? s.health.link.reason : "";

  nlohmann::json cloud;
  cloud["connected"] = !s.cloud_connected   ? kUnknown
                       : *s.cloud_connected ? "reachable"
                                            : "not reachable";
  if (s.uploads) {
    cloud["uploads"] = upload_state_text(s.uploads->state);
    cloud["sent"] = s.uploads->sent_count;
    cloud["retries"] = s.uploads->retry_count;
    cloud["set_aside"] = s.uploads->set_aside_count;
    cloud["failed_passes"] = s.uploads->failed_passes;
    time_fields(cloud, "last_sent", s.uploads->last_sent_utc_ms);
    // Must follow time_fields(), which has just written "" here. "none" means that nothing was
    // sent, while the other branch writes "unknown".
    if (!s.uploads->last_sent_utc_ms) cloud["last_sent"] = "none";
    cloud["notice"] = s.uploads->notice;
  } else {
    cloud["uploads"] = kUnknown;
    // This branch sets the same keys as the one above, so a reader of the JSON finds each of them
    // in both cases.
    for (const char* key : {"sent", "retries", "set_aside", "failed_passes", "last_sent_utc_ms"}) {
      cloud[key] = nullptr;
    }
    cloud["last_sent"] = kUnknown;
    cloud["notice"] = kUnknown;
  }
  j["cloud"] = cloud;

  nlohmann::json queue = nlohmann::json::array();
  // Goes through the enum and not the map, so a status without rows still gets an entry.
  for (const auto status : timing::enum_all<app::CloudQueueStatus>()) {
    nlohmann::json count = nullptr;
    if (s.queue_counts) {
      auto found = s.queue_counts->find(status);
      // A status absent from a map that was read counts as 0; if the map itself is missing, count
      // stays null.
      count = found == s.queue_counts->end() ? 0 : found->second;
    }
    queue.push_back({{"status", std::string(timing::enum_name(status))}, {"count", count}});
  }
  j["queue"] = queue;

  j["record_count"] = count_or_null(s.record_count);
  nlohmann::json records = nlohmann::json::array();
  if (s.last_records) {
    for (const auto& record : *s.last_records) records.push_back(shown_record(record));
  }
  j["records"] = records;
  // Separates the two cases in which "records" is an empty array: not read, and read but empty.
  j["records_text"] = !s.last_records ? kUnknown : s.last_records->empty() ? "none" : "";
  j["problems"] = s.problems;
  return j;
}

std::string WebStatusController::status_text() const {
  // The default error handler throws on invalid UTF-8; this one puts U+FFFD in its place, so one
  // bad byte in a name or record does not lose the whole status.
  return status_json(snapshot()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json WebStatusController::devices_json() const {
  nlohmann::json list = nlohmann::json::array();
  // No monitor and a monitor that gives no value end alike: an empty list with "unknown" as its
  // text. An empty answer gets the sentence about the discovery instead.
  const auto devices = monitor_ ? monitor_->devices() : std::nullopt;
  if (devices) {
    for (const auto& device : *devices) {
      list.push_back({{"name", device.name},
                      {"address", device.address},
                      {"port", device.port},
                      {"kind", device_kind_text(device.kind)},
                      {"product", device.product},
                      {"configured", device.configured}});
    }
  }
  return {{"devices", list},
          {"devices_text", !devices           ? kUnknown
                           : devices->empty() ? "No timing device answered the discovery."
                                              : ""}};
}

void WebStatusController::add_routes(WebRouter& router) {
  // The handlers capture this, so the controller must live as long as the router can call them.
  router.add("GET", "/", [this](WebExchange& e) {
    nlohmann::json data = status_json(snapshot());
    // Merges at the top level. status_json() uses neither "devices" nor "devices_text", so nothing
    // is overwritten; a new key there must keep clear of these two.
    data.update(devices_json());
    e.send_html(templates_.render_page("status", data, layout_data(e, "Relay status")));
  });
  router.add("GET", "/api/devices", [this](WebExchange& e) { e.send_json(devices_json()); });
  // Leaves the devices out, so a status refresh does not wait for a discovery.
  router.add("GET", "/api/status",
             [this](WebExchange& e) { e.send_json(status_json(snapshot())); });
}

}  // namespace pacenet::ops
