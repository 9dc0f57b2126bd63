#include "operator/web_link_controller.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "operator/web_status_controller.h"
#include "runtime/logging.h"

namespace pacenet::ops {

namespace {

struct CommandName {
  WebLinkCommand command;
  const char* name;
  const char* label;
};

constexpr CommandName kCommands[] = {
    {WebLinkCommand::kFetchRecord, "fetch_record", "Fetch record by id"},
    {WebLinkCommand::kFetchByFirstKey, "fetch_by_first_key", "Fetch record by first key"},
    {WebLinkCommand::kFetchBySecondKey, "fetch_by_second_key", "Fetch record by second key"},
    {WebLinkCommand::kFetchCounted, "fetch_counted", "Fetch record with entry count"},
    {WebLinkCommand::kFetchFull, "fetch_full", "Fetch record with all details"},
};

// A form field that does not read; says which field, so the page can show it next to it.
class FieldError : public std::invalid_argument {
 public:
  FieldError(std::string field, const std::string& message)
      : std::invalid_argument(message), field_(std::move(field)) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

long long form_number(const WebExchange& exchange, const std::string& name, long long fallback,
                      long long min, long long max) {
  const auto text = exchange.form(name);
  if (!text || text->empty()) return fallback;
  long long value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value < min || value > max) {
    throw FieldError(name, "field " + name + " must be a whole number from " + std::to_string(min) +
                               " to " + std::to_string(max));
  }
  return value;
}

nlohmann::json command_list() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : kCommands) list.push_back({{"name", c.name}, {"label", c.label}});
  return list;
}

}  // namespace

WebLinkController::WebLinkController(std::shared_ptr<WebLinkCommands> commands,
                                     const WebTemplates& templates, runtime::Millis reply_timeout,
                                     std::size_t max_pending)
    : commands_(std::move(commands)),
      templates_(templates),
      reply_timeout_(reply_timeout),
      max_pending_(max_pending) {}

std::optional<WebLinkCommand> WebLinkController::command_of(const std::string& name) {
  for (const auto& c : kCommands) {
    if (name == c.name) return c.command;
  }
  return std::nullopt;
}

std::string WebLinkController::name_of(WebLinkCommand command) {
  for (const auto& c : kCommands) {
    if (command == c.command) return c.name;
  }
  return "unknown";
}

WebLinkController::Outcome WebLinkController::run(const WebExchange& exchange) {
  const std::string name = exchange.form("command").value_or("");
  const auto command = command_of(name);
  if (!command) {
    throw FieldError("command", "unknown link command '" + name.substr(0, 40) + "'");
  }
  const auto id = form_number(exchange, "id", -1, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max());
  if (!exchange.form("id") || exchange.form("id")->empty()) {
    throw FieldError("id", "field id is required");
  }
  const auto value = form_number(exchange, "value", 0, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max());
  nlohmann::json json{{"command", name}, {"id", id}, {"value", value}};
  auto& log = runtime::get_logger("ops.web.link");
  const std::string user = exchange.principal() ? exchange.principal()->name : "?";
  if (!commands_) {
    json["ok"] = false;
    json["error"] = "no link";
    return {502, json};
  }
  if (pending_.fetch_add(1) >= max_pending_) {
    pending_.fetch_sub(1);
    json["ok"] = false;
    json["error"] = "other link commands are waiting for their replies; try again shortly";
    return {503, json};
  }
  struct Release {
    std::atomic<std::size_t>& pending;
    ~Release() { pending.fetch_sub(1); }
  } release{pending_};
  try {
    log.information(fmt::format("web user '{}' runs {} {} {}", user, name, id, value));
    json["reply"] = commands_->run(*command, id, static_cast<std::int32_t>(value), reply_timeout_);
    json["ok"] = true;
    return {200, json};
  } catch (const WebLinkCommandError& e) {
    log.warning(fmt::format("web link command {} {} failed: {}", name, id, e.what()));
    json["ok"] = false;
    json["error"] = e.what();
    json["timed_out"] = e.timed_out();
    return {e.timed_out() ? 504 : 502, json};
  }
}

void WebLinkController::add_routes(WebRouter& router) {
  const auto form_data = [this](const WebExchange& e) {
    nlohmann::json data{{"commands", command_list()},
                        {"timeout_ms", std::to_string(reply_timeout_.count())},
                        {"timeout_s", std::to_string((reply_timeout_.count() + 999) / 1000)},
                        {"host", commands_ ? commands_->connected_host().value_or("") : ""}};
    data["no_link"] = data["host"] == "";
    // The form keeps what was typed.
    data["id"] = e.form("id").value_or("");
    data["value"] = e.form("value").value_or("");
    const std::string chosen = e.form("command").value_or("");
    for (auto& c : data["commands"]) c["selected"] = c["name"] == chosen;
    return data;
  };
  router.add("GET", "/link", [this, form_data](WebExchange& e) {
    e.send_html(templates_.render_page("link", form_data(e), layout_data(e, "Link commands")));
  });
  router.add("POST", "/link/command", [this, form_data](WebExchange& e) {
    nlohmann::json data = form_data(e);
    Outcome outcome;
    try {
      outcome = run(e);
    } catch (const FieldError& error) {
      data[error.field() + "_error"] = error.what();
      e.send_html(templates_.render_page("link", data, layout_data(e, "Link commands")), 400);
      return;
    }
    data.update(outcome.json);
    data["reply_text"] = outcome.json.contains("reply") ? outcome.json["reply"].dump(2) : "";
    data["id"] = std::to_string(outcome.json["id"].get<long long>());
    data["value"] = std::to_string(outcome.json["value"].get<long long>());
    e.send_html(templates_.render_page("link", data, layout_data(e, "Link command reply")),
                outcome.status);
  });
  router.add("POST", "/api/link/command", [this](WebExchange& e) {
    try {
      const Outcome outcome = run(e);
      e.send_json(outcome.json, outcome.status);
    } catch (const FieldError& error) {
      e.send_json({{"status", 400}, {"error", error.what()}, {"field", error.field()}}, 400);
    }
  });
}

}  // namespace pacenet::ops
