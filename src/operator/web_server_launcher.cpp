#include "operator/web_server_launcher.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>
#include <fmt/format.h>

#include <chrono>
#include <istream>
#include <thread>

#include "operator/log_text.h"
#include "operator/login_throttle.h"
#include "operator/web_exchange.h"
#include "operator/web_log_controller.h"
#include "operator/web_record_controller.h"
#include "operator/web_router.h"
#include "operator/web_security_config.h"
#include "operator/web_security_filter.h"
#include "operator/web_session_store.h"
#include "operator/web_static_files.h"
#include "operator/web_status_controller.h"
#include "operator/web_templates.h"
#include "runtime/logging.h"

namespace pacenet::ops {

namespace {

using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

constexpr const char* kPushPath = "/push";

WebPushSettings push_settings(const WebServerSettings& settings) {
  WebPushSettings push;
  push.period = settings.push_period;
  push.max_connections = settings.push_max_connections;
  return push;
}

}  // namespace

struct WebServerLauncher::Running {
  Running(const WebServerSettings& settings, const WebServerParts& parts, runtime::Clock& clock)
      : security(parts.credentials),
        sessions(WebSessionSettings{settings.session_idle, settings.max_sessions}, clock),
        templates(settings.web_dir / "templates"),
        static_files(settings.web_dir / "static"),
        status(parts.status, templates),
        push(
            push_settings(settings), [this] { return status.status_text(); }, parts.log_buffer,
            clock),
        throttle("web", {}, clock),
        filter(security, sessions, templates, &push, &throttle),
        records(parts.data_source, parts.store, parts.queue),
        logs(parts.log_buffer, templates),
        link(parts.link_commands, templates, settings.link_reply_timeout,
             settings.link_max_pending) {
    filter.add_routes(router);
    status.add_routes(router);
    records.add_routes(router);
    logs.add_routes(router);
    link.add_routes(router);
    router.add_prefix("GET", "/static/", [this](WebExchange& e) {
      static_files.serve(e, std::string_view(e.path()).substr(8));
    });
    router.add("GET", "/favicon.ico", [](WebExchange& e) { e.send_text(404, "not found"); });
  }

  WebSecurityConfig security;
  WebSessionStore sessions;
  WebTemplates templates;
  WebStaticFiles static_files;
  WebStatusController status;
  WebPushService push;
  LoginThrottle throttle;
  WebSecurityFilter filter;
  WebRecordController records;
  WebLogController logs;
  WebLinkController link;
  WebRouter router;
  std::uint16_t port = 0;
  std::unique_ptr<Poco::ThreadPool> pool;
  std::unique_ptr<Poco::Net::HTTPServer> server;
};

namespace {

// The front of every request: limits, the security filter, then the push or the router.
class FrontHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  FrontHandler(WebServerLauncher::Running& app, const WebServerSettings& settings,
               Poco::Logger& log)
      : app_(app), settings_(settings), log_(log) {}

  void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
    try {
      handle(request, response);
    } catch (const std::exception& e) {
      log_.error(fmt::format("web request {} {} failed: {}", log_text(request.getMethod(), 16),
                             log_text(request.getURI()), e.what()));
      plain(response, HTTPServerResponse::HTTP_INTERNAL_SERVER_ERROR, "internal error");
    } catch (...) {
      log_.error(fmt::format("web request {} failed", log_text(request.getURI())));
      plain(response, HTTPServerResponse::HTTP_INTERNAL_SERVER_ERROR, "internal error");
    }
  }

 private:
  static void plain(HTTPServerResponse& response, HTTPServerResponse::HTTPStatus status,
                    const std::string& text) {
    if (response.sent()) return;
    response.setStatusAndReason(status);
    response.setContentType("text/plain; charset=utf-8");
    response.setContentLength(static_cast<int>(text.size() + 1));
    response.send() << text << "\n";
  }

  void handle(HTTPServerRequest& request, HTTPServerResponse& response) {
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Content-Security-Policy",
                 "default-src 'self'; frame-ancestors 'none'; form-action 'self'");

    std::string path;
    std::multimap<std::string, std::string> query;
    try {
      const Poco::URI uri(request.getURI());
      path = uri.getPath();
      for (auto& [key, value] : uri.getQueryParameters()) query.emplace(key, value);
    } catch (const Poco::Exception&) {
      plain(response, HTTPServerResponse::HTTP_BAD_REQUEST, "bad request target");
      return;
    }
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
      plain(response, HTTPServerResponse::HTTP_BAD_REQUEST, "bad request target");
      return;
    }

    std::string body;
    if (is_state_changing(request.getMethod())) {
      if (!read_body(request, response, body)) return;
    } else if (request.hasContentLength() && request.getContentLength64() > 0) {
      // The body is not read: the connection cannot carry another request.
      response.setKeepAlive(false);
    }
    std::multimap<std::string, std::string> form;
    if (request.getContentType().rfind("application/x-www-form-urlencoded", 0) == 0) {
      try {
        form = parse_form_fields(body);
      } catch (const std::invalid_argument& e) {
        plain(response, HTTPServerResponse::HTTP_BAD_REQUEST, e.what());
        return;
      }
    }

    WebExchange exchange(request, response, path, std::move(query), std::move(body),
                         std::move(form));
    exchange.templates = &app_.templates;
    if (!app_.filter.apply(exchange)) return;
    if (path == kPushPath && request.getMethod() == "GET") {
      app_.push.serve(request, response, exchange.session ? exchange.session->id : "");
      return;
    }
    app_.router.dispatch(exchange);
  }

  // Reads the body within the limit; answers 413 (and closes) for a larger one.
  bool read_body(HTTPServerRequest& request, HTTPServerResponse& response, std::string& body) {
    const std::size_t limit = settings_.max_body_bytes;
    if (request.hasContentLength() &&
        request.getContentLength64() > static_cast<Poco::Int64>(limit)) {
      response.setKeepAlive(false);
      plain(response, HTTPServerResponse::HTTP_REQUESTENTITYTOOLARGE, "request body too large");
      return false;
    }
    std::istream& in = request.stream();
    body.resize(limit + 1);
    std::size_t got = 0;
    while (got < body.size() && in) {
      in.read(body.data() + got, static_cast<std::streamsize>(body.size() - got));
      got += static_cast<std::size_t>(in.gcount());
    }
    body.resize(got);
    if (got > limit) {
      // Read on a little, so that a client still sending gets the answer instead of a reset.
      std::size_t drained = 0;
      char sink[4096];
      while (in && drained < 4 * limit) {
        in.read(sink, sizeof sink);
        drained += static_cast<std::size_t>(in.gcount());
      }
      response.setKeepAlive(false);
      plain(response, HTTPServerResponse::HTTP_REQUESTENTITYTOOLARGE, "request body too large");
      return false;
    }
    return true;
  }

  WebServerLauncher::Running& app_;
  const WebServerSettings& settings_;
  Poco::Logger& log_;
};

class FrontFactory final : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  FrontFactory(WebServerLauncher::Running& app, const WebServerSettings& settings,
               Poco::Logger& log)
      : app_(app), settings_(settings), log_(log) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
    return new FrontHandler(app_, settings_, log_);
  }

 private:
  WebServerLauncher::Running& app_;
  const WebServerSettings& settings_;
  Poco::Logger& log_;
};

}  // namespace

WebServerLauncher::WebServerLauncher(WebServerSettings settings, WebServerParts parts,
                                     runtime::Clock& clock)
    : settings_(std::move(settings)),
      parts_(std::move(parts)),
      clock_(clock),
      log_(runtime::get_logger("ops.web")) {}

WebServerLauncher::~WebServerLauncher() {
  try {
    stop();
  } catch (...) {
  }
}

void WebServerLauncher::start() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  const std::string where = settings_.bind_address + ":" + std::to_string(settings_.port);
  std::unique_ptr<Running> app;
  try {
    app = std::make_unique<Running>(settings_, parts_, clock_);
    // POCO's convenience constructor also sets SO_REUSEPORT, which would let a second relay
    // share the port silently; a taken port must fail the start.
    Poco::Net::ServerSocket socket;
    socket.bind(Poco::Net::SocketAddress(settings_.bind_address, settings_.port), true, false);
    socket.listen(64);
    app->port = socket.address().port();
    Poco::AutoPtr<Poco::Net::HTTPServerParams> params(new Poco::Net::HTTPServerParams);
    params->setMaxThreads(settings_.threads);
    params->setMaxQueued(settings_.queue);
    params->setTimeout(Poco::Timespan(settings_.request_timeout.count() * 1000));
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(
        Poco::Timespan(std::min<std::int64_t>(5'000, settings_.stop_timeout.count()) * 1000));
    params->setMaxKeepAliveRequests(100);
    app->pool = std::make_unique<Poco::ThreadPool>("web", 2, settings_.threads, 60);
    app->server = std::make_unique<Poco::Net::HTTPServer>(new FrontFactory(*app, settings_, log_),
                                                          *app->pool, socket, params);
    app->push.start();
    app->server->start();
  } catch (const Poco::Exception& e) {
    if (app && app->server) app->server->stopAll(true);
    if (app && app->pool) app->pool->joinAll();
    // The caller reports it, in the words of its settings.
    log_.debug("%s on %s: %s", std::string(kFailure), where, e.displayText());
    throw WebServerException(std::string(kFailure) + " on " + where + ": " + e.displayText(),
                             e.displayText());
  } catch (const std::exception& e) {
    if (app && app->server) app->server->stopAll(true);
    if (app && app->pool) app->pool->joinAll();
    log_.debug("%s on %s: %s", std::string(kFailure), where, std::string(e.what()));
    throw WebServerException(std::string(kFailure) + " on " + where + ": " + e.what(), e.what());
  }
  running_ = std::move(app);
  log_.information("web interface listening on %s", address_locked());
}

std::string WebServerLauncher::address() const {
  std::lock_guard lock(mutex_);
  return address_locked();
}

std::string WebServerLauncher::address_locked() const {
  std::string host = settings_.bind_address;
  if (host == "0.0.0.0" || host == "::" || host.empty()) host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(running_ ? running_->port : settings_.port) + "/";
}

void WebServerLauncher::stop() {
  std::unique_ptr<Running> app;
  {
    std::lock_guard lock(mutex_);
    app = std::move(running_);
  }
  if (!app) return;
  app->push.stop();
  app->server->stopAll(false);
  const auto deadline = std::chrono::steady_clock::now() + settings_.stop_timeout;
  // Poco offers no wait for its connections to end; look every few milliseconds.
  while (app->server->currentConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (app->server->currentConnections() > 0) {
    log_.warning(fmt::format("web server: {} connections still open after {} ms, cutting them off",
                             app->server->currentConnections(), settings_.stop_timeout.count()));
    app->server->stopAll(true);
  }
  app->pool->joinAll();
  app->server.reset();
  app->pool.reset();
  log_.information("web interface stopped");
}

bool WebServerLauncher::running() const {
  std::lock_guard lock(mutex_);
  return running_ != nullptr;
}

std::uint16_t WebServerLauncher::port() const {
  std::lock_guard lock(mutex_);
  return running_ ? running_->port : 0;
}

WebPushService* WebServerLauncher::push() const {
  std::lock_guard lock(mutex_);
  return running_ ? &running_->push : nullptr;
}

}  // namespace pacenet::ops
