#include "fake_cloud/fake_cloud.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <deque>
#include <istream>

#include "runtime/logging.h"

namespace pacenet::tools {

namespace {

using Poco::Net::WebSocket;

// Control frames are single frames: FIN with the opcode.
constexpr int kPingFlags =
    static_cast<int>(WebSocket::FRAME_FLAG_FIN) | static_cast<int>(WebSocket::FRAME_OP_PING);
constexpr int kPongFlags =
    static_cast<int>(WebSocket::FRAME_FLAG_FIN) | static_cast<int>(WebSocket::FRAME_OP_PONG);
using namespace std::chrono_literals;

// Requests bodies and WebSocket messages larger than this are refused.
constexpr std::size_t kMaxBodyBytes = 16u << 20;

// Poco::Timespan counts in microseconds, so 5000 ms becomes 5,000,000.
Poco::Timespan timespan(std::chrono::milliseconds value) {
  return Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(value).count());
}

// Keeps the value in the range poll() treats as a finite wait: a negative time-out would block for
// ever and 0 would make the caller's loop spin, so both become 1 ms.
int poll_millis(std::chrono::milliseconds value) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(value.count(), 1, INT_MAX));
}

// Must run before a TLS context is created. The function-local static makes the set-up happen
// once, even when several threads build a server at the same time.
void ensure_ssl() {
  struct Initialised {
    Initialised() {
      // A write to a connection the peer has cut must fail, not end the process.
      struct sigaction current {};
      // SIGPIPE is a process-wide setting, so it is changed only while it still has the default
      // action; a handler installed by the host program stays in place.
      if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
      }
      Poco::Net::initializeSSL();
      Poco::Net::SSLManager::instance();  // outlives this object; uninitializeSSL() uses it
    }
    ~Initialised() { Poco::Net::uninitializeSSL(); }
  };
  static const Initialised initialised;
}

Poco::Net::Context::Ptr make_server_context(const ServerCertificateFiles& files) {
  ensure_ssl();
  // The server asks for no client certificate; clients verify this one.
  Poco::Net::Context::Ptr context =
      new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, files.key.string(),
                             files.certificate.string(), "", Poco::Net::Context::VERIFY_NONE);
  context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
  return context;
}

// A map holds one value per name, so repeated headers are joined in order: "X-A: 1" and "x-a: 2"
// become one entry "1, 2" under the spelling that came first.
HeaderMap headers_of(const Poco::Net::NameValueCollection& collection) {
  HeaderMap headers;
  for (const auto& [name, value] : collection) {
    auto [it, inserted] = headers.emplace(name, value);
    if (!inserted) it->second += ", " + value;
  }
  return headers;
}

// Drops the query, so "/relay/socket?id=7" compares equal to "/relay/socket". A URI that Poco
// cannot parse is returned whole and simply has to match as it stands.
std::string path_of(const std::string& uri) {
  try {
    return Poco::URI(uri).getPath();
  } catch (const Poco::Exception&) {
    return uri;
  }
}

// An eventfd that wakes a connection's thread out of its poll.
class WakeFd {
 public:
  // Non-blocking, so that neither signal() nor drain() can hold up its caller. A signal sent while
  // the thread is not polling stays in the counter and ends the next poll at once.
  WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw Poco::SystemException("eventfd");
  }
  ~WakeFd() { ::close(fd_); }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int fd() const { return fd_; }
  void signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }
  // One read resets the counter to zero however many signals were added: three signals cost one
  // wake-up, and the loop then takes all the queued commands together.
  void drain() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

}  // namespace

// Names that differ only in case are equivalent keys, so a lookup of "content-type" finds
// "Content-Type".
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return Poco::icompare(a, b) < 0;
}

// One order for a connection's own thread. For a close, data is the reason and code the close
// code; the other kinds send data as payload or bytes and ignore code.
struct FakeCloud::Command {
  enum class Kind { ping, pong, text, raw, close } kind;
  std::string data;
  int code = 0;
};

// Shared between the thread that serves the socket and the callers that reach it through
// connections_. Callers only queue, set flags, signal or shut the descriptor down; reading and
// writing stay with the serving thread.
struct FakeCloud::Connection {
  explicit Connection(int socket_fd) : fd(socket_fd) {}
  const int fd;  // valid while the connection is listed in connections_
  const WakeFd wake;
  std::deque<Command> commands;        // guarded by FakeCloud::mutex_
  std::deque<std::string> held_pings;  // guarded by FakeCloud::mutex_; while pongs are held
  bool dropped = false;                // guarded by FakeCloud::mutex_
};

// Poco owns the factory and deletes each handler after its request. Both hold a plain reference to
// the FakeCloud, which stays valid because the destructor's stop() joins the pool threads before
// the members go.
class FakeCloud::HandlerFactory final : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit HandlerFactory(FakeCloud& cloud) : cloud_(cloud) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    return new Handler(cloud_);
  }

 private:
  class Handler final : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(FakeCloud& cloud) : cloud_(cloud) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
      cloud_.handle(request, response);
    }

   private:
    FakeCloud& cloud_;
  };
  FakeCloud& cloud_;
};

// The initialisers depend on one another in the order the members are declared: the CA needs the
// directory, the server certificate needs the CA, and the context loads the files just issued.
// Reordering the members in the class would break this.
FakeCloud::FakeCloud(FakeCloudOptions options)
    : options_(std::move(options)),
      ca_(options_.dir, "fake-cloud-ca"),
      server_files_(
          ca_.issue_server("fake-cloud-server", options_.dns_names, options_.ip_addresses)),
      context_(make_server_context(server_files_)),
      port_(options_.port),
      pool_("fake-cloud", 2, 64) {}

// An exception leaving a destructor would end the process, so a failed stop is only logged.
FakeCloud::~FakeCloud() {
  try {
    stop();
  } catch (const std::exception& e) {
    runtime::get_logger("tools.fake_cloud")
        .error("Fake cloud stop failed: %s", std::string(e.what()));
  }
}

void FakeCloud::start() {
  std::lock_guard control(control_mutex_);
  if (server_) return;
  Poco::Net::SecureServerSocket listener(context_);
  // port() is 0 on a first start with an ephemeral port, and the system then picks one, say 40123.
  // That number is stored below, so a later start binds 40123 again and URLs already handed out
  // still work. Address reuse lets the rebind succeed while old connections linger in TIME_WAIT.
  listener.bind(Poco::Net::SocketAddress("127.0.0.1", port()), true, false);
  listener.listen(64);
  {
    std::lock_guard lock(mutex_);
    port_ = listener.address().port();
  }
  Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
  params->setTimeout(timespan(options_.io_timeout));
  params->setKeepAlive(false);  // one request per connection: no idle connection to wait out
  // This limit counts per server, while pool_ holds 64 threads. WebSockets left open by refuse()
  // still occupy pool threads when the next server starts.
  params->setMaxThreads(32);
  params->setMaxQueued(64);
  params->setThreadIdleTime(timespan(options_.io_timeout));
  params->setServerName("fake-cloud");
  server_ =
      std::make_unique<Poco::Net::HTTPServer>(new HandlerFactory(*this), pool_, listener, params);
  server_->start();
}

// Handlers run on pool_, which belongs to the FakeCloud and not to the server, so destroying the
// server leaves open WebSockets running.
void FakeCloud::refuse() {
  std::lock_guard control(control_mutex_);
  if (!server_) return;
  server_->stop();
  server_.reset();  // closes the listening socket
}

void FakeCloud::stop() {
  // Called before control_mutex_ is taken here, because refuse() locks that mutex itself and it is
  // not recursive.
  refuse();
  std::lock_guard control(control_mutex_);
  {
    std::lock_guard lock(mutex_);
    // Releases handlers waiting in a stall, and lets a stalled socket loop go on far enough to
    // carry out the close command queued below.
    stopping_ = true;
    for (const auto& connection : connections_) {
      connection->commands.push_back(Command{Command::Kind::close, "fake cloud stopping", 1001});
      connection->wake.signal();
    }
    changed_.notify_all();
  }
  const auto all_ended = [&] { return connections_.empty() && active_handlers_ == 0; };
  // First the polite way: peers get io_timeout to answer the close frame. Connections still listed
  // after that are marked dropped and shut down, which also ends a blocked read, and get a second
  // wait of the same length.
  if (!await(options_.io_timeout, all_ended)) {
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) {
      connection->dropped = true;
      ::shutdown(connection->fd, SHUT_RDWR);
    }
    changed_.notify_all();
  }
  await(options_.io_timeout, all_ended);
  // Every handler has returned or is about to; what remains is bounded by io_timeout.
  pool_.joinAll();
  std::lock_guard lock(mutex_);
  // Reset only after the join. Cleared earlier, it could send a handler that had not yet seen it
  // back into its stall wait, and the join would wait for that handler.
  stopping_ = false;
}

// The connections are marked dropped before stop() queues its close commands. run_socket() tests
// that flag before it takes commands, so those close frames are not sent.
void FakeCloud::kill() {
  refuse();
  {
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) {
      connection->dropped = true;
      ::shutdown(connection->fd, SHUT_RDWR);
    }
    changed_.notify_all();
  }
  stop();
}

void FakeCloud::hold_pongs() {
  std::lock_guard lock(mutex_);
  pongs_held_ = true;
}

// Only wakes the threads; each one answers its own held pings at the top of its loop, since no
// other thread may write to the socket.
void FakeCloud::release_pongs() {
  std::lock_guard lock(mutex_);
  pongs_held_ = false;
  for (const auto& connection : connections_) connection->wake.signal();
}

void FakeCloud::stall() {
  std::lock_guard lock(mutex_);
  stalled_ = true;
  changed_.notify_all();
}

void FakeCloud::answer_error(int status) {
  std::lock_guard lock(mutex_);
  error_status_ = status;
}

// Ends the stall and the error status in one step under the lock, so a request released from the
// stall does not pick up the old status. Held pongs are not affected.
void FakeCloud::recover() {
  std::lock_guard lock(mutex_);
  stalled_ = false;
  error_status_ = 0;
  changed_.notify_all();
}

void FakeCloud::drop_connections() {
  std::lock_guard lock(mutex_);
  for (const auto& connection : connections_) {
    connection->dropped = true;
    ::shutdown(connection->fd, SHUT_RDWR);
  }
  changed_.notify_all();
}

std::uint16_t FakeCloud::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

std::string FakeCloud::socket_url() const {
  return "wss://localhost:" + std::to_string(port()) + options_.socket_path;
}

std::string FakeCloud::base_url() const { return "https://localhost:" + std::to_string(port()); }

// The predicate runs with mutex_ held, so it may read guarded fields but must not call a public
// method that locks. A condition that already holds returns true without waiting; on a time-out
// the result is the predicate's last value.
template <class Pred>
bool FakeCloud::await(std::chrono::milliseconds timeout, Pred pred) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, pred);
}

std::vector<std::string> FakeCloud::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

// Records are kept across stop() and start(), so count is a total since construction: after two
// earlier texts, waiting for the next one takes a count of 3.
bool FakeCloud::await_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  return await(timeout, [&] { return frames_.size() >= count; });
}

std::vector<RecordedRequest> FakeCloud::upgrades() const {
  std::lock_guard lock(mutex_);
  return upgrades_;
}

bool FakeCloud::await_upgrades(std::size_t count, std::chrono::milliseconds timeout) const {
  return await(timeout, [&] { return upgrades_.size() >= count; });
}

std::size_t FakeCloud::open_sockets() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// Tests for equality, unlike the waits on records, because this number also falls: a count of 0
// waits until every socket is gone.
bool FakeCloud::await_open_sockets(std::size_t count, std::chrono::milliseconds timeout) const {
  return await(timeout, [&] { return connections_.size() == count; });
}

// Queues before signalling, so a thread that wakes finds the command. Reaches only the sockets
// listed at this moment; one that opens later gets nothing.
void FakeCloud::command_all(const Command& command) {
  std::lock_guard lock(mutex_);
  for (const auto& connection : connections_) {
    connection->commands.push_back(command);
    connection->wake.signal();
  }
}

void FakeCloud::ping_all(const std::string& payload) {
  command_all(Command{Command::Kind::ping, payload});
}

void FakeCloud::pong_all(const std::string& payload) {
  command_all(Command{Command::Kind::pong, payload});
}

void FakeCloud::send_text_to_all(const std::string& text) {
  command_all(Command{Command::Kind::text, text});
}

void FakeCloud::send_raw_to_all(const std::string& bytes) {
  command_all(Command{Command::Kind::raw, bytes});
}

void FakeCloud::close_all(int code, const std::string& reason) {
  command_all(Command{Command::Kind::close, reason, code});
}

std::vector<std::string> FakeCloud::pongs() const {
  std::lock_guard lock(mutex_);
  return pongs_;
}

bool FakeCloud::await_pongs(std::size_t count, std::chrono::milliseconds timeout) const {
  return await(timeout, [&] { return pongs_.size() >= count; });
}

std::vector<std::pair<std::string, std::size_t>> FakeCloud::pings() const {
  std::lock_guard lock(mutex_);
  return pings_;
}

bool FakeCloud::await_pings(std::size_t count, std::chrono::milliseconds timeout) const {
  return await(timeout, [&] { return pings_.size() >= count; });
}

void FakeCloud::set_reply(const std::string& path, HttpReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

void FakeCloud::set_upgrade_check(UpgradeCheck check) {
  std::lock_guard lock(mutex_);
  upgrade_check_ = std::move(check);
}

void FakeCloud::set_http_handler(HttpHandler handler) {
  std::lock_guard lock(mutex_);
  http_handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeCloud::http_requests() const {
  std::lock_guard lock(mutex_);
  return http_requests_;
}

bool FakeCloud::await_http_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return await(timeout, [&] { return http_requests_.size() >= count; });
}

bool FakeCloud::wait_while_stalled() {
  std::unique_lock lock(mutex_);
  // Woken by recover() and stop(); the slice only bounds each single wait.
  while (stalled_ && !stopping_) changed_.wait_for(lock, options_.io_timeout);
  // False whenever stopping, even without a stall; handle() then returns without sending an
  // answer.
  return !stopping_;
}

void FakeCloud::handle(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) {
  {
    std::lock_guard lock(mutex_);
    // Counted from the first step to the last, because stop() waits for this number to reach zero.
    ++active_handlers_;
  }
  try {
    RecordedRequest record{request.getMethod(), request.getURI(), headers_of(request), ""};
    const bool upgrade = path_of(record.uri) == options_.socket_path;
    if (upgrade) {
      // Recorded on arrival, so that a test sees a stalled or refused upgrade too.
      std::lock_guard lock(mutex_);
      upgrades_.push_back(record);
      changed_.notify_all();
    }
    if (wait_while_stalled()) {
      int status = 0;
      UpgradeCheck check;
      {
        std::lock_guard lock(mutex_);
        status = error_status_;
        // Copied out so that the check runs without mutex_ and may itself call methods of this
        // object. A status set by answer_error() wins: with 503 set, the check is not consulted.
        if (upgrade) check = upgrade_check_;
      }
      if (status == 0 && check) status = check(record);
      {
        std::lock_guard lock(mutex_);
        // Upgrades were recorded on arrival and other plain requests are recorded in serve_http(),
        // so only plain requests answered with an error are added here.
        if (status != 0 && !upgrade) {
          http_requests_.push_back(record);  // its body is not read
          changed_.notify_all();
        }
      }
      if (status != 0) {
        response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
        response.setContentType("text/plain");
        response.send() << "fake cloud answers " << status;
      } else if (upgrade) {
        serve_socket(request, response);
      } else {
        serve_http(request, response, std::move(record));
      }
    }
  } catch (const Poco::Exception& e) {
    runtime::get_logger("tools.fake_cloud").debug("Fake cloud request ended: %s", e.displayText());
  } catch (const std::exception& e) {
    runtime::get_logger("tools.fake_cloud")
        .debug("Fake cloud request ended: %s", std::string(e.what()));
  }
  std::lock_guard lock(mutex_);
  --active_handlers_;
  changed_.notify_all();
}

void FakeCloud::serve_http(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response, RecordedRequest record) {
  std::istream& body = request.stream();
  char buffer[8192];
  // The last, short read fails the stream but still delivers bytes, hence the test of gcount(). A
  // body of 20,000 bytes arrives as 8192, 8192 and 3616; the next read yields 0 and ends the loop.
  while (body.read(buffer, sizeof buffer) || body.gcount() > 0) {
    record.body.append(buffer, static_cast<std::size_t>(body.gcount()));
    if (record.body.size() > kMaxBodyBytes) {
      response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE);
      response.send();
      return;
    }
  }
  HttpHandler handler;
  HttpReply reply{404, {}, "no reply set for this path"};
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply goes out, so a client that has its answer can rely on the request
    // being listed.
    http_requests_.push_back(record);
    changed_.notify_all();
    handler = http_handler_;
    if (!handler) {
      const auto found = replies_.find(path_of(record.uri));
      if (found != replies_.end()) reply = found->second;
    }
  }
  // Runs without mutex_, as the upgrade check does. When a handler is set, the canned replies are
  // not looked at.
  if (handler) reply = handler(record);
  const auto status = static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status);
  if (reply.reason.empty()) {
    response.setStatusAndReason(status);
  } else {
    response.setStatusAndReason(status, reply.reason);
  }
  for (const auto& [name, value] : reply.headers) response.set(name, value);
  // Set after the reply's own headers, so the real body size replaces a Content-Length given
  // there.
  response.setContentLength(static_cast<std::streamsize>(reply.body.size()));
  response.send() << reply.body;
}

void FakeCloud::serve_socket(Poco::Net::HTTPServerRequest& request,
                             Poco::Net::HTTPServerResponse& response) {
  // A second handle on the TLS stream, for raw bytes once the WebSocket has taken it over.
  Poco::Net::StreamSocket raw = dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
  std::unique_ptr<WebSocket> socket;
  try {
    socket = std::make_unique<WebSocket>(request, response);
  } catch (const Poco::Exception&) {
    // A failed handshake may already have sent a response; a second one must not follow it.
    if (!response.sent()) {
      response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
      response.setContentLength(0);
      response.send();
    }
    return;
  }
  socket->setReceiveTimeout(timespan(options_.io_timeout));
  socket->setSendTimeout(timespan(options_.io_timeout));
  socket->setMaxPayloadSize(static_cast<int>(kMaxBodyBytes));
  // The descriptor is the one raw and the WebSocket share. raw is declared first and so destroyed
  // last, which keeps the number valid until the connection has been unlisted.
  auto connection = std::make_shared<Connection>(raw.impl()->sockfd());
  {
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    changed_.notify_all();
  }
  try {
    run_socket(*socket, raw, *connection);
  } catch (const Poco::Exception& e) {
    runtime::get_logger("tools.fake_cloud").debug("Fake cloud socket ended: %s", e.displayText());
  } catch (const std::exception& e) {
    runtime::get_logger("tools.fake_cloud")
        .debug("Fake cloud socket ended: %s", std::string(e.what()));
  }
  // Unlisted before the socket closes, so that nobody shuts down a descriptor number reused.
  std::lock_guard lock(mutex_);
  std::erase(connections_, connection);
  changed_.notify_all();
}

// Each turn waits out a stall, takes the queued commands, sends them, then reads at most one
// frame. mutex_ is released before any socket read or write, so a slow peer does not block the
// public methods.
void FakeCloud::run_socket(WebSocket& socket, Poco::Net::StreamSocket& raw,
                           Connection& connection) {
  const int slice = poll_millis(options_.io_timeout);
  Poco::Buffer<char> frame(0);
  std::string message;
  bool assembling = false;
  bool close_sent = false;
  std::chrono::steady_clock::time_point close_deadline{};
  for (;;) {
    std::deque<Command> commands;
    {
      std::unique_lock lock(mutex_);
      while (stalled_ && !stopping_ && !connection.dropped)
        changed_.wait_for(lock, options_.io_timeout);
      if (connection.dropped) return;
      commands.swap(connection.commands);
      // Pongs for held pings go behind the commands already queued, in the order the pings came.
      if (!pongs_held_) {
        for (std::string& payload : connection.held_pings) {
          commands.push_back(Command{Command::Kind::pong, std::move(payload)});
        }
        connection.held_pings.clear();
      }
    }
    for (const Command& command : commands) {
      // Nothing may follow a close frame, so later commands are discarded, such as the second
      // close when stop() comes after close_all().
      if (close_sent) break;
      const int length = static_cast<int>(command.data.size());
      switch (command.kind) {
        case Command::Kind::ping:
          socket.sendFrame(command.data.data(), length, kPingFlags);
          break;
        case Command::Kind::pong:
          socket.sendFrame(command.data.data(), length, kPongFlags);
          break;
        case Command::Kind::text:
          socket.sendFrame(command.data.data(), length, WebSocket::FRAME_TEXT);
          break;
        case Command::Kind::raw:
          // Bypasses WebSocket framing but runs on the same thread as the framed sends, so the
          // bytes never land inside another frame.
          raw.sendBytes(command.data.data(), length);
          break;
        case Command::Kind::close:
          socket.shutdown(static_cast<Poco::UInt16>(command.code), command.data);
          close_sent = true;
          close_deadline = std::chrono::steady_clock::now() + options_.io_timeout;
          break;
      }
    }
    // After its own close the loop keeps reading until the peer's close frame arrives; the
    // deadline ends it for a peer that stays silent or only sends other frames.
    if (close_sent && std::chrono::steady_clock::now() >= close_deadline) return;

    // Bytes already decrypted in the TLS layer do not make the descriptor readable, so they are
    // asked for first; polling straight away could sleep on a frame that is already here.
    if (socket.available() <= 0) {
      pollfd entries[2] = {{connection.fd, POLLIN, 0}, {connection.wake.fd(), POLLIN, 0}};
      if (::poll(entries, 2, slice) <= 0) continue;
      // Drained before the loop returns to the command queue. A command added after the drain
      // signals again, so none is left waiting unnoticed.
      if (entries[1].revents != 0) connection.wake.drain();
      if (entries[0].revents == 0) continue;
    }
    // receiveFrame() appends to the buffer, so the previous frame must be emptied out first.
    frame.resize(0);
    int flags = 0;
    const int length = socket.receiveFrame(frame, flags);
    if (length == 0 && flags == 0) return;  // the peer has gone
    switch (flags & WebSocket::FRAME_OP_BITMASK) {
      case WebSocket::FRAME_OP_TEXT:
        message.assign(frame.begin(), static_cast<std::size_t>(length));
        assembling = true;
        break;
      case WebSocket::FRAME_OP_CONT:
        // Text "ab" without FIN followed by a continuation "cd" with FIN gives one message,
        // "abcd". Continuations of a binary message are skipped, because assembling is false then.
        if (assembling) message.append(frame.begin(), static_cast<std::size_t>(length));
        break;
      case WebSocket::FRAME_OP_PING: {
        std::string payload(frame.begin(), static_cast<std::size_t>(length));
        bool held = false;
        {
          std::lock_guard lock(mutex_);
          // Pairs the payload with the number of complete texts so far: a ping after two texts
          // records 2, and a half-received message does not count. frames_ is shared, so texts
          // from other sockets are included.
          pings_.emplace_back(payload, frames_.size());
          held = pongs_held_;
          if (held) connection.held_pings.push_back(payload);
          changed_.notify_all();
        }
        if (!held && !close_sent) socket.sendFrame(payload.data(), length, kPongFlags);
        // Control frames may arrive between the fragments of a text and carry FIN themselves;
        // skipping the test below keeps a ping from completing a half-received message.
        continue;
      }
      case WebSocket::FRAME_OP_PONG: {
        std::lock_guard lock(mutex_);
        pongs_.emplace_back(frame.begin(), static_cast<std::size_t>(length));
        changed_.notify_all();
        continue;
      }
      case WebSocket::FRAME_OP_CLOSE:
        if (!close_sent) socket.shutdown(WebSocket::WS_NORMAL_CLOSE);
        return;
      default:  // binary messages are not part of the relay's protocol
        assembling = false;
        continue;
    }
    if (assembling && (flags & WebSocket::FRAME_FLAG_FIN) != 0) {
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(message));
      // A moved-from string has an unspecified value, so it is cleared explicitly.
      message.clear();
      assembling = false;
      changed_.notify_all();
    }
  }
}

}  // namespace pacenet::tools
