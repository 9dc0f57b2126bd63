/*
 * Runs the HTTP server of the web interface: start() builds the application in a Running, binds
 * the socket and opens the gate, and stop() takes it all down. A connection goes from the gate
 * into the dispatcher's queue and then, on a pool thread, to a FrontHandler. That handler limits
 * the request, lets the security filter decide and passes it to the push service or the router.
 * The pool threads use the parts inside Running, so they must be joined before it is destroyed.
 * mutex_ guards running_, which is set only while the server is up.
 */
#include "operator/web_server_launcher.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnectionFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>
#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <istream>
#include <thread>

#include "operator/log_text.h"
#include "operator/login_throttle.h"
#include "operator/web_connection_gate.h"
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

// Handled by FrontHandler itself, not by the router, because the push service needs the raw
// request and response.
constexpr const char* kPushPath = "/push";

WebPushSettings push_settings(const WebServerSettings& settings) {
  WebPushSettings push;
  push.period = settings.push_period;
  push.max_connections = settings.push_max_connections;
  return push;
}

// The request handlers' factory, with a way to tell running connections that the server stops
// (the event POCO's own server would fire).
class FrontFactoryBase : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  void stop_all(bool abort) { serverStopped(this, abort); }
};

WebConnectionGateSettings gate_settings(const WebServerSettings& settings) {
  WebConnectionGateSettings gate;
  gate.head_timeout = settings.head_timeout;
  gate.max_waiting = settings.max_waiting_connections;
  gate.reserved = settings.reserved_places;
  return gate;
}

// The value of the session cookie in a request head, or empty.
std::string session_cookie_of(std::string_view head) {
  // Starts at the first line break, so the request line is skipped and only header lines are
  // compared. From "Cookie: a=1; relay_session=k9; b=2" the result is "k9".
  std::size_t at = 0;
  while ((at = head.find('\n', at)) != std::string_view::npos) {
    ++at;
    // "cookie:" has seven characters; with fewer left, no further header can match.
    if (head.size() - at < 7) break;
    std::string name(head.substr(at, 7));
    // Header names are case-insensitive in HTTP, so "COOKIE:" must match as well.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "cookie:") continue;
    // Without a closing line break find() gives npos, the largest value, and the minimum falls
    // back to the end of the head.
    const std::size_t end = std::min(head.find('\n', at), head.size());
    std::string_view line = head.substr(at + 7, end - at - 7);
    const std::string key = std::string(WebSecurityFilter::kCookieName) + "=";
    for (std::size_t pos = line.find(key); pos != std::string_view::npos;
         pos = line.find(key, pos + 1)) {
      // The key must start a cookie, not end a longer name: in "xrelay_session=1" the character
      // before it is "x", so the search goes on.
      if (pos != 0 && line[pos - 1] != ' ' && line[pos - 1] != ';') continue;
      std::string_view value = line.substr(pos + key.size());
      value = value.substr(0, value.find_first_of("; \r"));
      return std::string(value);
    }
  }
  return "";
}

}  // namespace

struct WebServerLauncher::Running {
  // The push service gets its text through a callback into the status controller, and the filter
  // gets the address of the push service. All of them live in this object, so it must stay at one
  // address; start() allocates it on the heap and moves only the pointer.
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
      // "/static/" has eight characters, so "/static/app.css" is served as "app.css". The prefix
      // route guarantees that the path is at least that long.
      static_files.serve(e, std::string_view(e.path()).substr(8));
    });
    // Browsers ask for this icon on their own. Together with its open rule, the plain 404 keeps
    // that request from being redirected to the login and saved as the page to open afterwards.
    router.add("GET", "/favicon.ico", [](WebExchange& e) { e.send_text(404, "not found"); });
  }

  // Members are built in the order of declaration. The filter takes references to the security
  // rules, sessions and templates and pointers to push and throttle, so it must stay below them.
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
  // The request threads: connections reach them only through the gate, with a whole head.
  Poco::SharedPtr<FrontFactoryBase> front;
  Poco::Net::TCPServerDispatcher* dispatcher = nullptr;  // reference counted: release()
  std::unique_ptr<WebConnectionGate> gate;

  // Stops taking connections; with `abort`, also cuts off the requests still running.
  void stop_serving(bool abort) {
    // The gate stops first, so that it hands no new connection to a dispatcher that is stopping.
    // The tests for null matter when start() fails halfway and only some of the parts exist.
    if (gate) gate->stop();
    if (dispatcher != nullptr) dispatcher->stop();
    if (front) front->stop_all(abort);
  }
  int open_connections() const { return dispatcher ? dispatcher->currentConnections() : 0; }
  ~Running() {
    // Gives up the reference that came with new in start(); a plain delete would bypass the count.
    if (dispatcher != nullptr) dispatcher->release();
  }
};

namespace {

// The front of every request: limits, the security filter, then the push or the router.
class FrontHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  FrontHandler(WebServerLauncher::Running& app, const WebServerSettings& settings,
               Poco::Logger& log)
      : app_(app), settings_(settings), log_(log) {}

  // The last stop for exceptions on a request thread. If the handler had already begun its answer,
  // plain() adds nothing and only the log tells of the failure.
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
    // One more than the text, for the line break sent after it.
    response.setContentLength(static_cast<int>(text.size() + 1));
    response.send() << text << "\n";
  }

  // The order is: headers, target, body, form fields, security filter, handler. The body comes
  // before the filter because the CSRF token may be a form field.
  void handle(HTTPServerRequest& request, HTTPServerResponse& response) {
    // Set before anything can be sent, so that the early 400 and 413 answers carry these headers
    // too.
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
    // Only a state-changing request has its body read; for the others it stays empty, and so do
    // the form fields parsed from it.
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

    // Query, body and form are moved into the exchange and must not be used afterwards. The path
    // is passed without a move, since it is compared again below.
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
    // A declared length over the limit is refused before any of the body is read.
    if (request.hasContentLength() &&
        request.getContentLength64() > static_cast<Poco::Int64>(limit)) {
      response.setKeepAlive(false);
      plain(response, HTTPServerResponse::HTTP_REQUESTENTITYTOOLARGE, "request body too large");
      return false;
    }
    std::istream& in = request.stream();
    // The one extra byte tells a full body from one that is too long. With a limit of 1000 the
    // buffer holds 1001: 1000 bytes read are accepted, 1001 are refused. This also covers a body
    // without a declared length.
    body.resize(limit + 1);
    std::size_t got = 0;
    // A short read sets the stream's end and fail flags, which ends the loop; gcount() still
    // counts the bytes of that last read.
    while (got < body.size() && in) {
      in.read(body.data() + got, static_cast<std::streamsize>(body.size() - got));
      got += static_cast<std::size_t>(in.gcount());
    }
    body.resize(got);
    if (got > limit) {
      // Read on a little, so that a client still sending gets the answer instead of a reset.
      std::size_t drained = 0;
      char sink[4096];
      // Bounded, so that an endless body cannot hold the thread here for good: with a limit of
      // 1000 it stops once 4000 bytes or more are drained, which may overshoot by part of one
      // buffer.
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
  // Refers to the launcher's own settings, which outlive the request threads because stop() joins
  // them.
  const WebServerSettings& settings_;
  Poco::Logger& log_;
};

class FrontFactory final : public FrontFactoryBase {
 public:
  FrontFactory(WebServerLauncher::Running& app, const WebServerSettings& settings,
               Poco::Logger& log)
      : app_(app), settings_(settings), log_(log) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
    // A new handler for each request, so handlers share nothing but the references; Poco deletes
    // it after use.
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
  // An exception leaving a destructor would end the process, so a failed stop is swallowed here.
  try {
    stop();
  } catch (...) {
  }
}

// Builds everything in a local Running and publishes it at the very end, so a failed start leaves
// running_ empty and can be tried again. A second call while the server runs does nothing.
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
    // With a configured port of 0 the system picks a free one, so the real port is read back from
    // the socket.
    app->port = socket.address().port();
    Poco::AutoPtr<Poco::Net::HTTPServerParams> params(new Poco::Net::HTTPServerParams);
    params->setMaxThreads(settings_.threads);
    params->setMaxQueued(settings_.queue);
    // Poco::Timespan counts microseconds: a request_timeout of 3000 ms becomes 3,000,000.
    params->setTimeout(Poco::Timespan(settings_.request_timeout.count() * 1000));
    // Every request comes through the gate, which reads no second request of a connection.
    params->setKeepAlive(false);
    params->setKeepAliveTimeout(
        Poco::Timespan(std::min<std::int64_t>(5'000, settings_.stop_timeout.count()) * 1000));
    params->setMaxKeepAliveRequests(100);
    // Keeps at least 2 threads and grows to settings_.threads; extra threads idle for 60 seconds
    // may end.
    app->pool = std::make_unique<Poco::ThreadPool>("web", 2, settings_.threads, 60);
    app->front = new FrontFactory(*app, settings_, log_);
    app->dispatcher = new Poco::Net::TCPServerDispatcher(
        new Poco::Net::HTTPServerConnectionFactory(params, app->front), *app->pool, params);
    WebConnectionGate::Callbacks gate;
    // The callbacks hold a plain pointer to Running. It stays valid when app is moved to running_,
    // since only the unique_ptr moves and not the object. A head without a session cookie counts
    // as not logged in.
    gate.logged_in = [running = app.get()](std::string_view head) {
      const std::string id = session_cookie_of(head);
      if (id.empty()) return false;
      const auto session = running->sessions.find(id);
      return session && session->principal.has_value();
    };
    gate.busy = [running = app.get()] {
      return running->dispatcher->currentConnections() + running->dispatcher->queuedConnections();
    };
    // Counts the same things as busy above, connections being served and queued: 8 threads and a
    // queue of 32 give a capacity of 40.
    gate.capacity = settings_.threads + settings_.queue;
    gate.admit = [running = app.get()](const Poco::Net::StreamSocket& connection) {
      running->dispatcher->enqueue(connection);
    };
    app->gate = std::make_unique<WebConnectionGate>(socket, gate_settings(settings_),
                                                    std::move(gate), clock_);
    // The push service starts before the gate, so the first admitted connection already finds it
    // running.
    app->push.start();
    app->gate->start();
  } catch (const Poco::Exception& e) {
    // app is null when the Running constructor itself threw, for example on a bad role. Otherwise
    // the threads are joined before app is destroyed during the rethrow, because a request may
    // still be using it.
    if (app) app->stop_serving(true);
    if (app && app->pool) app->pool->joinAll();
    // The caller reports it, in the words of its settings.
    log_.debug("%s on %s: %s", std::string(kFailure), where, e.displayText());
    throw WebServerException(std::string(kFailure) + " on " + where + ": " + e.displayText(),
                             e.displayText());
  } catch (const std::exception& e) {
    if (app) app->stop_serving(true);
    if (app && app->pool) app->pool->joinAll();
    log_.debug("%s on %s: %s", std::string(kFailure), where, std::string(e.what()));
    throw WebServerException(std::string(kFailure) + " on " + where + ": " + e.what(), e.what());
  }
  running_ = std::move(app);
  // Must follow the move: address_locked() takes the real port from running_.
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

// Takes running_ out under the lock and does the slow part without it, so running() and port() do
// not block meanwhile and already report a stopped server. A second caller finds null and returns
// at once, without waiting for the first.
void WebServerLauncher::stop() {
  std::unique_ptr<Running> app;
  {
    std::lock_guard lock(mutex_);
    app = std::move(running_);
  }
  if (!app) return;
  // Push connections are served on request threads, so they are told to end before the wait below
  // counts what is still open.
  app->push.stop();
  app->stop_serving(false);
  const auto deadline = std::chrono::steady_clock::now() + settings_.stop_timeout;
  // Poco offers no wait for its connections to end; look every few milliseconds.
  while (app->open_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (app->open_connections() > 0) {
    log_.warning(fmt::format("web server: {} connections still open after {} ms, cutting them off",
                             app->open_connections(), settings_.stop_timeout.count()));
    app->stop_serving(true);
  }
  // Requests that were cut off may still be unwinding; their handlers refer to app, which is
  // destroyed at the end of this method.
  app->pool->joinAll();
  app->pool.reset();
  log_.information("web interface stopped");
}

bool WebServerLauncher::running() const {
  std::lock_guard lock(mutex_);
  return running_ != nullptr;
}

std::uint16_t WebServerLauncher::port() const {
  std::lock_guard lock(mutex_);
  // Gives 0 while stopped, even when a port is configured.
  return running_ ? running_->port : 0;
}

WebPushService* WebServerLauncher::push() const {
  std::lock_guard lock(mutex_);
  // The pointer leads into Running, so it must not be kept or used beyond stop().
  return running_ ? &running_->push : nullptr;
}

}  // namespace pacenet::ops
