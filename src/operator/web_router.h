#pragma once
// WebRouter: maps a method and a path to the controller function that answers it. A route is an
// exact path or a prefix ("/api/link/" matches everything under it); exact routes win, then the
// longest prefix. A path that has routes for other methods only is 405, one without routes 404.
//
// Thread-safety: add routes before the server starts; dispatch() is then safe from any thread.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "operator/web_exchange.h"

namespace pacenet::ops {

using WebHandler = std::function<void(WebExchange&)>;

class WebRouter {
 public:
  void add(const std::string& method, const std::string& path, WebHandler handler);
  void add_prefix(const std::string& method, const std::string& prefix, WebHandler handler);

  // Runs the matching handler, or answers 404 or 405. A handler's std::invalid_argument becomes
  // 400 with its message; any other exception is logged and becomes 500 (when nothing has been
  // sent yet). HEAD is answered as GET without a body.
  void dispatch(WebExchange& exchange) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    WebHandler handler;
  };
  const Route* find(const std::string& method, const std::string& path, bool& path_known) const;

  std::vector<Route> routes_;
};

}  // namespace pacenet::ops
