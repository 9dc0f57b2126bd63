#pragma once
// WebStatusController: the status page ("/": link state, cloud state, queue sizes, last records,
// the timing devices that answer the discovery) and its JSON ("/api/status", "/api/devices"). The
// page is rendered on the server, so it shows its data without JavaScript; its script then
// subscribes to the status topic of the browser push and refreshes the same fields from the JSON
// that status_json() makes.
//
// Thread-safety: safe for concurrent requests (the monitor is).

#include <nlohmann/json.hpp>
#include <string>

#include "operator/relay_status_monitor.h"
#include "operator/web_router.h"
#include "operator/web_templates.h"

namespace pacenet::ops {

class WebStatusController {
 public:
  // `monitor` may be null (every part reads unknown); both must outlive the controller.
  WebStatusController(const RelayStatusMonitor* monitor, const WebTemplates& templates);

  void add_routes(WebRouter& router);

  // The snapshot as the page and the push show it: display texts, "unknown" for a missing part.
  static nlohmann::json status_json(const RelayStatusSnapshot& snapshot);
  // status_json() of a fresh snapshot, as text (the push service's status source).
  std::string status_text() const;

 private:
  RelayStatusSnapshot snapshot() const;
  // The discovered devices (may wait for one discovery), as the page and /api/devices show them.
  nlohmann::json devices_json() const;

  const RelayStatusMonitor* monitor_;
  const WebTemplates& templates_;
};

}  // namespace pacenet::ops
