#pragma once
// WebServerLauncher: builds and runs the embedded HTTP server of the local web interface: the
// request threads, the security filter in front of every request, the router with the login,
// status, record, log and link controllers, the static files and the browser push.
//
// start() binds the listening socket first; a bind that fails (port taken, bad address) or any
// other failure of the start stops whatever was made and throws WebServerException naming the
// address and the cause. stop() stops accepting, ends the push connections, lets running
// requests finish for up to stop_timeout (3,000 ms) and then cuts the rest off, and joins every
// request thread. Stop before start, and a second stop, do nothing.
//
// A request thread that waits for a link reply holds stop() until that wait ends (at most the
// reply time-out): stopping the link command service first ends such waits at once (the page
// then reads "stopped").
//
// Use:
//   WebServerParts parts;
//   parts.credentials = WebSecurityConfig::load_credentials(settings, config_dir);
//   parts.status = &monitor; parts.log_buffer = buffer; parts.data_source = &pool;
//   parts.store = &store; parts.queue = &queue;
//   parts.link_commands = std::make_shared<WebServiceLinkCommands>(link_service, &store);
//   WebServerLauncher web(WebServerSettings::from_settings(settings), std::move(parts));
//   web.start();                   // WebServerException: the start fails with its message
//   open_browser(web.address());
//   ...
//   web.stop();                    // before the parts it points to go away
//
// Thread-safety: start() and stop() are called from one thread (start-up and shutdown); requests
// run on the server's thread pool; port() and push() may be read from any thread.

#include <Poco/AutoPtr.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/log_buffer.h"
#include "operator/operator_credentials.h"
#include "operator/relay_status_monitor.h"
#include "operator/web_link_controller.h"
#include "operator/web_push_service.h"
#include "operator/web_server_settings.h"
#include "runtime/clock.h"

namespace Poco {
class Logger;
class ThreadPool;
namespace Net {
class HTTPServer;
}  // namespace Net
}  // namespace Poco

namespace pacenet::app {
class DataSource;
}  // namespace pacenet::app
namespace pacenet::cloud {
class CloudQueueService;
class TimingStoreService;
}  // namespace pacenet::cloud

namespace pacenet::ops {

class WebServerException : public std::runtime_error {
 public:
  WebServerException(const std::string& what, std::string cause)
      : std::runtime_error(what), cause_(std::move(cause)) {}
  // The failure that stopped the start (e.g. "Address already in use").
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// What the web interface shows and acts on. Every pointer may be null (that part then reads as
// unknown or unavailable); those given must outlive the launcher.
struct WebServerParts {
  // The two web users (WebSecurityConfig::load_credentials); required.
  std::shared_ptr<const OperatorCredentials> credentials;
  const RelayStatusMonitor* status = nullptr;
  Poco::AutoPtr<app::LogBuffer> log_buffer;
  app::DataSource* data_source = nullptr;
  cloud::TimingStoreService* store = nullptr;
  cloud::CloudQueueService* queue = nullptr;
  std::shared_ptr<WebLinkCommands> link_commands;
};

class WebServerLauncher {
 public:
  static constexpr const char* kFailure = "web server could not start";

  // Starts nothing. `clock` (sessions, push period) must outlive the launcher.
  WebServerLauncher(WebServerSettings settings, WebServerParts parts,
                    runtime::Clock& clock = runtime::SystemClock::instance());
  // Calls stop().
  ~WebServerLauncher();
  WebServerLauncher(const WebServerLauncher&) = delete;
  WebServerLauncher& operator=(const WebServerLauncher&) = delete;

  // Builds and starts the server; returns once it accepts connections. Throws WebServerException
  // (see the header comment); a bad role of a web user is one such failure. Does nothing when
  // running.
  void start();
  void stop();

  bool running() const;
  // The bound port (the chosen one when the settings say 0); 0 when not running.
  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/" with the bind address (loopback for a wildcard address).
  std::string address() const;
  // The push service while running (for the shell's and tests' waits), else null.
  WebPushService* push() const;

 private:
  std::string address_locked() const;

 public:
  struct Running;  // the server and its parts while running (defined in the .cpp)

 private:
  const WebServerSettings settings_;
  const WebServerParts parts_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  mutable std::mutex mutex_;
  std::unique_ptr<Running> running_;  // guarded by mutex_
};

}  // namespace pacenet::ops
