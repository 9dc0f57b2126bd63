#pragma once
// A stand-in for the cloud service on loopback, for tests and for trying the relay by hand: an
// HTTPS server on 127.0.0.1 (a certificate from its own TestCa, which a client trusts through its
// CA-file setting) that
//  - accepts WebSocket upgrades at one path, records the upgrade requests and every text message
//    received, answers pings, and can ping, send or close on command;
//  - records plain HTTP requests and answers them from canned replies per path or a handler;
//  - fails on command: refuse() (stop listening), stall() (take requests but never answer, stop
//    reading open sockets), drop_connections() (cut every WebSocket without a close frame),
//    kill() (die as a killed process would: what was not read is lost), hold_pongs() (read, but
//    leave pings unanswered), answer_error(status).
//
// Every network wait inside has a time-out (options.io_timeout); stop() closes everything and
// joins every thread, so a test's teardown cannot hang.
//
// Thread-safety: every method may be called from any thread.

#include <Poco/Net/Context.h>
#include <Poco/ThreadPool.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_cloud/test_ca.h"

namespace Poco::Net {
class HTTPServer;
class HTTPServerRequest;
class HTTPServerResponse;
class WebSocket;
class StreamSocket;
}  // namespace Poco::Net

namespace pacenet::tools {

// Header names compare without regard to case, as in HTTP.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, HeaderNameLess>;

struct RecordedRequest {
  std::string method;
  std::string uri;  // path and query, as sent
  HeaderMap headers;
  std::string body;  // the bytes as received (empty for an upgrade)
};

struct HttpReply {
  // Brace-initialisable as before: HttpReply{status, headers, body} (and a reason phrase).
  HttpReply(int status_code = 200, HeaderMap reply_headers = {}, std::string reply_body = {},
            std::string reason_phrase = {})
      : status(status_code),
        headers(std::move(reply_headers)),
        body(std::move(reply_body)),
        reason(std::move(reason_phrase)) {}

  int status;
  HeaderMap headers;
  std::string body;
  // The status line's reason phrase; empty: the standard one for the status.
  std::string reason;
};

// Answers one plain HTTP request; runs on the server's connection thread.
using HttpHandler = std::function<HttpReply(const RecordedRequest&)>;
// Looks at an upgrade request: 0 lets it through, another value is the HTTP status it gets.
using UpgradeCheck = std::function<int(const RecordedRequest&)>;

struct FakeCloudOptions {
  // Where the CA and server certificate files are written; must exist.
  std::filesystem::path dir;
  // 0: an ephemeral port, chosen at the first start() and kept for later ones.
  std::uint16_t port = 0;
  std::string socket_path = "/relay/socket";
  // Names in the server certificate (another name gives a certificate for the wrong host).
  std::vector<std::string> dns_names{"localhost"};
  std::vector<std::string> ip_addresses{"127.0.0.1"};
  // Every read, write and handshake of a connection, and how long stop() lets sockets close.
  std::chrono::milliseconds io_timeout{5'000};
};

class FakeCloud {
 public:
  // Makes the CA and server certificate; does not listen yet. Throws on a failure to write them.
  explicit FakeCloud(FakeCloudOptions options);
  // stop().
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Listens on 127.0.0.1:port(); does nothing when listening already. After stop() or refuse()
  // it listens on the same port again. Throws Poco::Exception when the port cannot be bound.
  void start();
  // Stops listening (new connections are refused); open connections stay.
  void refuse();
  // refuse(); then closes every WebSocket with a close frame (1001), cuts what has not closed
  // within io_timeout, ends stalled requests, and joins every connection thread. What was recorded
  // is kept. Safe to call more than once.
  void stop();
  // Ends as a killed service would: stops listening and cuts every connection without reading
  // another frame (a stalled socket's unread frames are lost) or sending a close frame; then
  // joins as stop() does. A later start() listens again.
  void kill();

  // From now on upgrades and HTTP requests get no answer and open WebSockets are not read.
  void stall();
  // Upgrades and HTTP requests are answered with `status` from now on.
  void answer_error(int status);
  // Ends stall() and answer_error().
  void recover();
  // From now on pings are read (with every frame before them) but not answered, until
  // release_pongs() answers the held ones in order.
  void hold_pongs();
  void release_pongs();
  // Shuts every open WebSocket's connection down at once, without a close frame.
  void drop_connections();

  std::uint16_t port() const;
  std::string socket_url() const;  // wss://localhost:<port><socket path>
  std::string base_url() const;    // https://localhost:<port>
  // The CA certificate to trust.
  const std::filesystem::path& ca_file() const { return ca_.certificate_file(); }

  // --- WebSocket side
  std::vector<std::string> frames() const;  // text messages received, in order
  bool await_frames(std::size_t count, std::chrono::milliseconds timeout) const;
  // Every upgrade request that reached the server (also stalled or refused ones).
  std::vector<RecordedRequest> upgrades() const;
  bool await_upgrades(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t open_sockets() const;
  bool await_open_sockets(std::size_t count, std::chrono::milliseconds timeout) const;
  // Commands to every open WebSocket; each is carried out by the socket's own thread.
  void ping_all(const std::string& payload);
  void pong_all(const std::string& payload);  // unasked for, as a heartbeat
  void send_text_to_all(const std::string& text);
  // Bytes written as they are into the TLS stream (for broken or partial frames).
  void send_raw_to_all(const std::string& bytes);
  void close_all(int code, const std::string& reason);
  std::vector<std::string> pongs() const;  // payloads of pongs received, in order
  bool await_pongs(std::size_t count, std::chrono::milliseconds timeout) const;
  // Payloads of the pings received, in order, each with how many texts had been read before it.
  std::vector<std::pair<std::string, std::size_t>> pings() const;
  bool await_pings(std::size_t count, std::chrono::milliseconds timeout) const;

  // --- plain HTTP side
  // The reply for requests to `path` (without query); a path without one gets 404.
  void set_reply(const std::string& path, HttpReply reply);
  // Answers every plain request instead of the canned replies; an empty handler removes it.
  void set_http_handler(HttpHandler handler);
  // Decides on every upgrade from now on; an empty check removes it.
  void set_upgrade_check(UpgradeCheck check);
  // Plain requests answered (a stalled one is not read, so not recorded; one answered by
  // answer_error() is recorded without its body).
  std::vector<RecordedRequest> http_requests() const;
  bool await_http_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  class HandlerFactory;
  struct Connection;
  struct Command;

  void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  // Blocks while stalled; false when stopping instead.
  bool wait_while_stalled();
  void serve_socket(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  void run_socket(Poco::Net::WebSocket& socket, Poco::Net::StreamSocket& raw,
                  Connection& connection);
  void serve_http(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                  RecordedRequest record);
  void command_all(const Command& command);
  template <class Pred>
  bool await(std::chrono::milliseconds timeout, Pred pred) const;

  const FakeCloudOptions options_;
  const TestCa ca_;
  const ServerCertificateFiles server_files_;
  const Poco::Net::Context::Ptr context_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;                 // any change below; guarded by mutex_
  std::uint16_t port_;                                      // guarded by mutex_
  bool stalled_ = false;                                    // guarded by mutex_
  bool pongs_held_ = false;                                 // guarded by mutex_
  bool stopping_ = false;                                   // guarded by mutex_
  int error_status_ = 0;                                    // guarded by mutex_
  std::size_t active_handlers_ = 0;                         // guarded by mutex_
  std::vector<std::shared_ptr<Connection>> connections_;    // guarded by mutex_
  std::vector<std::string> frames_;                         // guarded by mutex_
  std::vector<std::string> pongs_;                          // guarded by mutex_
  std::vector<std::pair<std::string, std::size_t>> pings_;  // guarded by mutex_
  std::vector<RecordedRequest> upgrades_;                   // guarded by mutex_
  std::vector<RecordedRequest> http_requests_;              // guarded by mutex_
  std::map<std::string, HttpReply> replies_;                // guarded by mutex_
  HttpHandler http_handler_;                                // guarded by mutex_
  UpgradeCheck upgrade_check_;                             // guarded by mutex_

  std::mutex control_mutex_;                       // serialises start(), refuse() and stop()
  Poco::ThreadPool pool_;                          // the connection threads
  std::unique_ptr<Poco::Net::HTTPServer> server_;  // guarded by control_mutex_; while listening
};

}  // namespace pacenet::tools
