/*
 * Turns the relay's key/value settings into one checked WebServerSettings and lists the same keys
 * with their defaults for documentation. from_settings starts from a default-constructed object,
 * so an absent key keeps the header's initialiser, and numbers are range-checked as they are read.
 * Two rules that span several keys come after the reads they depend on. Errors leave by exception,
 * so a caller never gets a half-filled object. stop_timeout is neither read nor documented here
 * and keeps its default.
 */
#include "operator/web_server_settings.h"

#include "core/app_config.h"
#include "core/setting_value.h"
#include "operator/operator_credentials.h"

namespace pacenet::ops {

using app::setting_value::read_int_or;

WebServerSettings WebServerSettings::from_settings(
    const std::map<std::string, std::string>& settings) {
  WebServerSettings s;
  s.port = static_cast<std::uint16_t>(read_int_or(settings, kPort, s.port, 0, 65535));
  // An absent key keeps the default, while a key present with an empty value is refused. The text
  // is not checked further here, so a malformed address shows up only when the server binds.
  if (auto found = settings.find(kBindAddress); found != settings.end()) {
    if (found->second.empty()) {
      throw app::AppConfigError(std::string("setting ") + kBindAddress + ": empty address");
    }
    s.bind_address = found->second;
  }
  s.threads = static_cast<int>(read_int_or(settings, kThreads, s.threads, 2, 256));
  s.queue = static_cast<int>(read_int_or(settings, kQueue, s.queue, 1, 4096));
  s.request_timeout = runtime::Millis(
      read_int_or(settings, kRequestTimeout, s.request_timeout.count(), 100, 3'600'000));
  s.max_body_bytes = static_cast<std::size_t>(
      read_int_or(settings, kMaxBody, static_cast<long long>(s.max_body_bytes), 1024, 16 << 20));
  s.session_idle = runtime::Millis(
      read_int_or(settings, kSessionIdle, s.session_idle.count(), 1'000, 7 * 86'400'000LL));
  s.max_sessions = static_cast<std::size_t>(
      read_int_or(settings, kMaxSessions, static_cast<long long>(s.max_sessions), 1, 100'000));
  s.link_reply_timeout = runtime::Millis(
      read_int_or(settings, kReplyTimeout, s.link_reply_timeout.count(), 1, 3'600'000));
  s.link_max_pending = static_cast<std::size_t>(
      read_int_or(settings, kLinkPending, static_cast<long long>(s.link_max_pending), 1, 1'000));
  s.push_period =
      runtime::Millis(read_int_or(settings, kPushPeriod, s.push_period.count(), 10, 3'600'000));
  s.push_max_connections = static_cast<std::size_t>(read_int_or(
      settings, kPushConnections, static_cast<long long>(s.push_max_connections), 0, 1'000));
  // Checked on the final values, so a default can break the rule too: web.threads = 4 alone fails
  // against the default of 4 push connections, while 5 passes and leaves one thread for other
  // requests.
  if (static_cast<int>(s.push_max_connections) >= s.threads) {
    throw app::AppConfigError(std::string("setting ") + kPushConnections + ": must be below " +
                              kThreads + " (" + std::to_string(s.threads) +
                              "), or push connections would hold every request thread");
  }
  s.head_timeout =
      runtime::Millis(read_int_or(settings, kHeadTimeout, s.head_timeout.count(), 100, 600'000));
  s.max_waiting_connections = static_cast<std::size_t>(read_int_or(
      settings, kMaxWaiting, static_cast<long long>(s.max_waiting_connections), 1, 100'000));
  s.reserved_places = static_cast<int>(read_int_or(settings, kReserved, s.reserved_places, 0, 64));
  // The bound is exclusive, so at least one place stays open to requests without a login. With the
  // defaults the limit is 8 + 32 = 40; with 2 threads and a queue of 1, two reserved places pass
  // and three fail.
  if (s.reserved_places >= s.threads + s.queue) {
    throw app::AppConfigError(std::string("setting ") + kReserved + ": must be below " + kThreads +
                              " + " + kQueue + " (" + std::to_string(s.threads + s.queue) + ")");
  }
  // Taken as given; whether the directory exists is not checked here.
  if (auto found = settings.find(kWebDir); found != settings.end()) s.web_dir = found->second;
  return s;
}

// Defaults are printed from a fresh object, so they follow the header's initialisers. The list
// itself is kept by hand: a key added to from_settings needs its entry here too.
app::SettingDocs WebServerSettings::documented_keys() {
  const WebServerSettings d;
  return {
      {kPort, std::to_string(d.port), "port of the local web interface"},
      {kBindAddress, d.bind_address, "address the web interface listens on"},
      {kThreads, std::to_string(d.threads), "request threads of the web server"},
      {kQueue, std::to_string(d.queue), "connections waiting for a web request thread"},
      {kRequestTimeout, std::to_string(d.request_timeout.count()),
       "socket time-out of one web request (ms)"},
      {kMaxBody, std::to_string(d.max_body_bytes), "largest web request body (bytes)"},
      {kSessionIdle, std::to_string(d.session_idle.count()),
       "idle time after which a web login ends (ms)"},
      {kMaxSessions, std::to_string(d.max_sessions), "web sessions kept at most"},
      {kReplyTimeout, std::to_string(d.link_reply_timeout.count()),
       "how long a web link command waits for the timing system's reply (ms)"},
      {kLinkPending, std::to_string(d.link_max_pending),
       "web link commands waiting for their reply at once at most"},
      {kPushPeriod, std::to_string(d.push_period.count()),
       "period of the browser status push (ms)"},
      {kPushConnections, std::to_string(d.push_max_connections),
       "open browser push connections at most (each holds a request thread)"},
      {kHeadTimeout, std::to_string(d.head_timeout.count()),
       "a web request's head must have come whole this long after its connection (ms)"},
      {kMaxWaiting, std::to_string(d.max_waiting_connections),
       "web connections still sending their request head, at most"},
      {kReserved, std::to_string(d.reserved_places),
       "web request places kept for requests of logged-in users"},
      {kWebDir, d.web_dir.string(), "directory of the web templates and static files"},
      OperatorCredentials::documented_key(kUsers, "web users, roles OPERATOR or VIEWER"),
  };
}

}  // namespace pacenet::ops
