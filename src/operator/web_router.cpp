/*
 * Keeps a table of routes and picks at most one of them for a request. Registration only appends;
 * dispatch() searches through find(), runs the handler and turns a missing route, a silent handler
 * or an exception into an error answer. find() returns a pointer into the table, so no route may
 * be added while a dispatch runs.
 */
#include "operator/web_router.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <stdexcept>

#include "operator/log_text.h"
#include "runtime/logging.h"

namespace pacenet::ops {

void WebRouter::add(const std::string& method, const std::string& path, WebHandler handler) {
  routes_.push_back({method, path, false, std::move(handler)});
}

void WebRouter::add_prefix(const std::string& method, const std::string& prefix,
                           WebHandler handler) {
  routes_.push_back({method, prefix, true, std::move(handler)});
}

// Sets path_known before the method is compared, so null with path_known true means 405. With the
// prefixes "/api/" and "/api/link/", the path "/api/link/up" gets the second.
const WebRouter::Route* WebRouter::find(const std::string& method, const std::string& path,
                                        bool& path_known) const {
  const Route* best = nullptr;
  path_known = false;
  for (const Route& route : routes_) {
    const bool hit =
        route.prefix ? path.compare(0, route.path.size(), route.path) == 0 : path == route.path;
    if (!hit) continue;
    path_known = true;
    if (route.method != method) continue;
    if (!route.prefix) return &route;
    // The strict comparison lets the first registered of two equal prefixes win.
    if (best == nullptr || route.path.size() > best->path.size()) best = &route;
  }
  return best;
}

void WebRouter::dispatch(WebExchange& exchange) const {
  std::string method = exchange.method();
  if (method == "HEAD") method = "GET";
  bool path_known = false;
  const Route* route = find(method, exchange.path(), path_known);
  if (route == nullptr) {
    exchange.send_error(path_known ? 405 : 404,
                        path_known ? "The method " + method + " is not allowed at this address."
                                   : "There is no page at this address.");
    return;
  }
  try {
    route->handler(exchange);
    if (!exchange.responded()) exchange.send_error(500, "The relay gave no answer.");
  } catch (const std::invalid_argument& e) {
    exchange.send_error(400, e.what());
  } catch (const std::exception& e) {
    runtime::get_logger("ops.web").error(fmt::format(
        "{} {} failed: {}", log_text(exchange.method()), log_text(exchange.path()), e.what()));
    exchange.send_error(500, "The relay could not answer this request; the log says why.");
  }
}

}  // namespace pacenet::ops
