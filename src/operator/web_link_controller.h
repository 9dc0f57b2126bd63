#pragma once
// WebLinkController: the link commands of the web interface. The operator picks a request and
// its numbers; the request thread sends it over the connected link session and waits up to the
// reply time-out (40,000 ms by default) for the timing system's reply, then shows it.
//
//   GET  /link               the command form (OPERATOR role)
//   POST /link/command       runs one command and renders the reply page
//   POST /api/link/command   the same, answered as JSON
//
// Form fields: command (fetch_record, fetch_by_first_key, fetch_by_second_key, fetch_counted,
// fetch_full), id (the record id or key) and value (the count or extra value; 0 when absent). A
// failed command (no link, no reply in time, the link dropped) is shown with its reason and
// answered 504 (time-out) or 502 (anything else from the link) in JSON. Each waiting command holds
// a request thread, so at most `max_pending` wait at once; one more is answered 503 at once.
//
// Thread-safety: safe for concurrent requests (WebLinkCommands implementations must be).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "operator/web_router.h"
#include "operator/web_templates.h"
#include "runtime/clock.h"

namespace pacenet::ops {

enum class WebLinkCommand {
  kFetchRecord,
  kFetchByFirstKey,
  kFetchBySecondKey,
  kFetchCounted,
  kFetchFull
};

// A command that did not get its reply. `timed_out` tells a time-out from other failures.
class WebLinkCommandError : public std::runtime_error {
 public:
  WebLinkCommandError(const std::string& what, bool timed_out)
      : std::runtime_error(what), timed_out_(timed_out) {}
  bool timed_out() const { return timed_out_; }

 private:
  bool timed_out_;
};

// What the web interface needs of the link side; the shell hands in the one over the link
// command service (web_link_commands.h).
class WebLinkCommands {
 public:
  virtual ~WebLinkCommands() = default;
  // The host of the connected link session, or none.
  virtual std::optional<std::string> connected_host() const = 0;
  // Sends `command` over the connected session and waits up to `timeout` for its reply. Returns
  // what the reply brought, as JSON for the page. Throws WebLinkCommandError.
  virtual nlohmann::json run(WebLinkCommand command, std::int64_t id, std::int32_t value,
                             runtime::Millis timeout) = 0;
};

class WebLinkController {
 public:
  // `commands` may be null (every command answers "no link"); the templates must outlive it.
  WebLinkController(std::shared_ptr<WebLinkCommands> commands, const WebTemplates& templates,
                    runtime::Millis reply_timeout, std::size_t max_pending = 2);

  void add_routes(WebRouter& router);

  static std::optional<WebLinkCommand> command_of(const std::string& name);
  static std::string name_of(WebLinkCommand command);

 private:
  struct Outcome {
    int status = 200;
    nlohmann::json json;
  };
  Outcome run(const WebExchange& exchange);

  std::shared_ptr<WebLinkCommands> commands_;
  const WebTemplates& templates_;
  const runtime::Millis reply_timeout_;
  const std::size_t max_pending_;
  std::atomic<std::size_t> pending_{0};
};

}  // namespace pacenet::ops
