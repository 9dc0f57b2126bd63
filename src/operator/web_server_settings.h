#pragma once
// WebServerSettings: the relay.properties keys of the local web interface (web.*), with their
// defaults as member initialisers. The server listens on the loopback address unless told
// otherwise: the relay opens it in the local browser, and anything wider is the operator's choice.
//
// Thread-safety: a plain value.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/setting_doc.h"
#include "runtime/clock.h"

namespace pacenet::ops {

struct WebServerSettings {
  static constexpr const char* kPort = "web.port";
  static constexpr const char* kBindAddress = "web.bind.address";
  static constexpr const char* kThreads = "web.threads";
  static constexpr const char* kQueue = "web.queue";
  static constexpr const char* kRequestTimeout = "web.request.timeout.ms";
  static constexpr const char* kMaxBody = "web.max.body.bytes";
  static constexpr const char* kSessionIdle = "web.session.idle.ms";
  static constexpr const char* kMaxSessions = "web.max.sessions";
  static constexpr const char* kReplyTimeout = "web.link.reply.timeout.ms";
  static constexpr const char* kLinkPending = "web.link.max.pending";
  static constexpr const char* kPushPeriod = "web.push.period.ms";
  static constexpr const char* kPushConnections = "web.push.max.connections";
  static constexpr const char* kWebDir = "web.dir";
  static constexpr const char* kUsers = "web.users";
  static constexpr const char* kHeadTimeout = "web.head.timeout.ms";
  static constexpr const char* kMaxWaiting = "web.max.waiting.connections";
  static constexpr const char* kReserved = "web.reserved.places";

  // 0 takes a free port (tests); the bound one is WebServerLauncher::port().
  std::uint16_t port = 8080;
  std::string bind_address = "127.0.0.1";
  // Request threads; every open push connection holds one of them.
  int threads = 8;
  // Accepted connections waiting for a thread.
  int queue = 32;
  // Socket read/write time-out of one request.
  runtime::Millis request_timeout{10'000};
  // A request's head (request line and headers) must have come whole this long after the
  // connection was accepted; until then the connection holds no request thread.
  runtime::Millis head_timeout{10'000};
  // Connections whose head has not come whole yet, at most; the oldest goes for a newcomer.
  std::size_t max_waiting_connections = 512;
  // Places (threads and queue) kept for requests of logged-in sessions.
  int reserved_places = 2;
  std::size_t max_body_bytes = 64 * 1024;
  runtime::Millis session_idle{30 * 60'000};
  std::size_t max_sessions = 256;
  // How long a link command page waits for the timing system's reply.
  runtime::Millis link_reply_timeout{40'000};
  // Link commands waiting for their reply at once at most; each holds a request thread.
  std::size_t link_max_pending = 2;
  runtime::Millis push_period{1'000};
  std::size_t push_max_connections = 4;
  // Holds templates/ and static/.
  std::filesystem::path web_dir = "web";
  // The longest the server waits for running requests at stop before it cuts them off.
  runtime::Millis stop_timeout{3'000};

  // Reads the keys above (web.users is read by WebSecurityConfig::load_credentials). Throws
  // app::AppConfigError naming the key for a value that is not of its kind or out of range.
  static WebServerSettings from_settings(const std::map<std::string, std::string>& settings);
  static app::SettingDocs documented_keys();
};

}  // namespace pacenet::ops
