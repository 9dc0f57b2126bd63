/*
 * Keeps one TLS WebSocket connection, with a thread of its own that connects, upgrades, receives
 * and finally reports a close code and reason. connect(), close() and stop() take turns under
 * owner_mutex_, and each first ends the connection before it. Sending happens on the caller's
 * thread; io_mutex_ keeps frames from mixing and guards the socket, its close mark and the send
 * failure. A duplicate of the socket's descriptor, under fd_mutex_, lets another thread break off
 * a blocking call without waiting for io_mutex_. A failed send does the same, so the receiving
 * thread is the one that reports the end.
 */
#include "cloud/cloud_socket_client.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/URI.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "cloud/cloud_channel_exception.h"
#include "cloud/ssl_library.h"
#include "runtime/clock.h"
#include "runtime/logging.h"
#include "runtime/thread_name.h"

namespace pacenet::cloud {

namespace {

using Poco::Net::WebSocket;

// Control frames are single frames: FIN with the opcode.
constexpr int kPongFlags =
    static_cast<int>(WebSocket::FRAME_FLAG_FIN) | static_cast<int>(WebSocket::FRAME_OP_PONG);
constexpr int kPingFlags =
    static_cast<int>(WebSocket::FRAME_FLAG_FIN) | static_cast<int>(WebSocket::FRAME_OP_PING);
constexpr std::size_t kMaxControlPayload = 125;

// A close frame sent while stopping must not hold the stop up for a whole send time-out.
constexpr std::chrono::milliseconds kCloseSendTimeout{1'000};

// Thrown inside the client's thread when stop() arrives during a connect.
struct Cancelled {};
// Thrown inside the client's thread when the upgrade is answered 401 or 403.
struct LoginRefused {
  std::string reason;
};

// Timespan counts microseconds: 1,000 ms becomes 1,000,000.
Poco::Timespan timespan(std::chrono::milliseconds value) {
  return Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(value).count());
}

int poll_millis(std::chrono::milliseconds value) {
  // poll() takes 0 as no wait and a negative number as no limit, so a time-out of 0 or less
  // becomes 1 ms: the loop neither spins nor becomes deaf to a stop.
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(value.count(), 1, INT_MAX));
}

// Close codes that may be sent in a close frame (1005, 1006 and 1015 only ever describe one).
bool sendable_close_code(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

// True when `fd` has something to read (or has ended) within `millis`.
bool wait_readable(int fd, int millis) {
  pollfd entry{};
  entry.fd = fd;
  entry.events = POLLIN;
  const int ready = ::poll(&entry, 1, millis);
  // A time-out (0) and an error (-1) both give false, and the caller goes round its loop and looks
  // at the stop token again. A hang-up counts as ready, although only POLLIN was asked for.
  return ready > 0;
}

}  // namespace

CloudSocketClient::Target CloudSocketClient::parse_address(const std::string& address) {
  if (address.empty()) throw CloudChannelException("no cloud WebSocket address is configured");
  Poco::URI uri;
  try {
    uri = Poco::URI(address);
  } catch (const Poco::Exception& e) {
    throw CloudChannelException(
        fmt::format("cloud WebSocket address '{}' is not a URL: {}", address, e.displayText()));
  }
  if (uri.getScheme() != "wss") {
    throw CloudChannelException(fmt::format(
        "cloud WebSocket address '{}' must start with wss:// (only TLS connections are allowed)",
        address));
  }
  if (uri.getHost().empty()) {
    throw CloudChannelException(fmt::format("cloud WebSocket address '{}' has no host", address));
  }
  Target target;
  target.host = uri.getHost();
  target.port = uri.getSpecifiedPort() != 0 ? uri.getSpecifiedPort() : 443;
  target.path_and_query = uri.getPathAndQuery();
  if (target.path_and_query.empty()) target.path_and_query = "/";
  return target;
}

// Called by the constructor when a CA file is configured, so that a bad file fails there;
// otherwise by the first open_socket() that gets as far as TLS.
Poco::Net::Context::Ptr CloudSocketClient::make_context() const {
  if (!settings_.ca_file.empty() && !std::filesystem::is_regular_file(settings_.ca_file)) {
    throw CloudChannelException(fmt::format(
        "CA file {} for the cloud WebSocket channel does not exist", settings_.ca_file.string()));
  }
  try {
    return SslLibrary::client_context(settings_.ca_file);
  } catch (const Poco::Exception& e) {
    throw CloudChannelException(
        fmt::format("CA file {} for the cloud WebSocket channel cannot be loaded: {}",
                    settings_.ca_file.string(), e.displayText()));
  }
}

// Both target_ and context_ are built from settings_, so settings_ has to be declared before them
// in the class. A bad address or CA file throws before any thread exists.
CloudSocketClient::CloudSocketClient(CloudSocketSettings settings, Callbacks callbacks)
    : settings_(std::move(settings)),
      target_(parse_address(settings_.address)),
      callbacks_(std::move(callbacks)),
      context_(settings_.ca_file.empty() ? nullptr : make_context()),
      log_(runtime::get_logger("cloud.socket")) {}

// stop() throws when called on the client's own thread, and an exception leaving a destructor ends
// the program, so a callback must not destroy this object.
CloudSocketClient::~CloudSocketClient() { stop(); }

void CloudSocketClient::check_not_on_worker(const char* what) const {
  // These calls join the worker, and a thread cannot join itself. run() sets worker_id_ before the
  // first callback.
  if (std::this_thread::get_id() == worker_id_.load()) {
    throw std::logic_error(fmt::format("CloudSocketClient::{} called from its own callback", what));
  }
}

void CloudSocketClient::connect() {
  check_not_on_worker("connect");
  std::lock_guard owner(owner_mutex_);
  if (stopped_) {
    throw CloudChannelException(
        fmt::format("the cloud channel to {} has been stopped", settings_.address));
  }
  // The old thread is joined here, so its on_close has returned before the new connection begins.
  end_connection();
  // Set before the thread starts; afterwards it could overwrite the state that the thread has
  // already reached.
  state_ = State::connecting;
  // Returns without waiting for the connection: success arrives as on_open, failure as on_close.
  worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void CloudSocketClient::close() {
  check_not_on_worker("close");
  std::lock_guard owner(owner_mutex_);
  end_connection();
}

void CloudSocketClient::stop() {
  check_not_on_worker("stop");
  std::lock_guard owner(owner_mutex_);
  // Unlike close(), this is final: each later connect() throws.
  stopped_ = true;
  end_connection();
}

void CloudSocketClient::end_connection() {
  if (!worker_.joinable()) return;
  // Must come before the shutdown below: the worker's blocking call then fails with the stop
  // already visible, and the end is reported as kGoingAway instead of as a network error.
  worker_.request_stop();
  if (state_ == State::open) {
    // Say goodbye when the connection is free; a thread in the middle of a frame is not waited for.
    std::unique_lock io(io_mutex_, std::try_to_lock);
    if (io.owns_lock() && socket_) {
      try {
        // At most one second: a send time-out of 10 s is cut to 1 s, one of 500 ms stays.
        socket_->setSendTimeout(timespan(std::min(settings_.send_timeout, kCloseSendTimeout)));
        send_close_locked(kGoingAway, "relay stopping");
      } catch (const Poco::Exception& e) {
        log_.debug("Close frame to %s not sent: %s", settings_.address, e.displayText());
      }
    }
  }
  // io_mutex_ has been released by now. The worker takes it while winding up, so joining with it
  // held would never return. The shutdown gets the worker out of a blocking socket call.
  shutdown_connection();
  worker_.join();
  // The system may give the same id to a later thread, which check_not_on_worker() would then
  // mistake for the worker.
  worker_id_ = std::thread::id{};
  {
    std::lock_guard io(io_mutex_);
    // The worker uses socket_ without testing it for null, so it is released after the join. The
    // lock is for senders, who may be looking at it now.
    socket_.reset();
  }
  // Last, because the worker polls this descriptor: closed earlier, its number could already
  // belong to another file.
  close_published_fd();
}

void CloudSocketClient::send_text(std::string_view text) {
  // The frame length is passed to Poco as an int.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw CloudChannelException(
        fmt::format("a text of {} bytes is too long for one frame", text.size()));
  }
  // FRAME_TEXT includes the FIN flag, so the text goes out as one complete message.
  send_frame(text, WebSocket::FRAME_TEXT);
}

void CloudSocketClient::send_ping(std::string_view payload) {
  if (payload.size() > kMaxControlPayload) {
    throw CloudChannelException(
        fmt::format("a ping payload of {} bytes is too long", payload.size()));
  }
  send_frame(payload, kPingFlags);
}

void CloudSocketClient::send_frame(std::string_view data, int flags) {
  // Held for the whole write, so that a pong or another caller's text cannot land inside this
  // frame.
  std::unique_lock io(io_mutex_);
  if (state_ != State::open || !socket_ || close_sent_) {
    throw CloudChannelException(
        fmt::format("the cloud channel to {} is not open", settings_.address));
  }
  std::string failure;
  try {
    const int length = static_cast<int>(data.size());
    if (socket_->sendFrame(data.data(), length, flags) < length) {
      failure = "the frame was cut short";
    }
  } catch (const Poco::Exception& e) {
    failure = e.displayText();
  }
  if (failure.empty()) return;
  // Part of a frame may have gone out: the stream is no longer usable.
  failure_ = "send failed: " + failure;
  // The reason is stored under the lock for run(), which puts it in place of the read error that
  // the shutdown is about to cause. The caller gets the exception, and on_close follows from the
  // client's thread.
  io.unlock();
  shutdown_connection();
  throw CloudChannelException(
      fmt::format("sending to the cloud channel {} failed: {}", settings_.address, failure));
}

// The caller holds io_mutex_ and has made sure that socket_ exists.
void CloudSocketClient::send_close_locked(int code, const std::string& reason) {
  if (close_sent_) return;
  // Set before the write, so a close frame that fails is not tried again, and send_frame() refuses
  // further data from here on.
  close_sent_ = true;
  // A code that may not be sent becomes 1000: a peer's close without a code is kept as 1005 and
  // answered with 1000.
  socket_->shutdown(static_cast<Poco::UInt16>(sendable_close_code(code) ? code : 1000), reason);
}

// Publishes a duplicate of `fd` for shutdown_connection(); false means that a stop has come
// already. The stop is requested before the shutdown takes fd_mutex_, so it is either seen by the
// check here or its shutdown finds the new descriptor. Without the check, a stop arriving just
// before this call would leave the connect running.
bool CloudSocketClient::publish_fd(int fd, const std::stop_token& stop) {
  std::lock_guard lock(fd_mutex_);
  if (control_fd_ >= 0) ::close(control_fd_);
  // The duplicate refers to the same connection but has its own number, so it stays valid when
  // Poco closes its own.
  control_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (control_fd_ < 0) {
    throw CloudChannelException(
        fmt::format("cannot duplicate a socket: {}", std::system_category().message(errno)));
  }
  return !stop.stop_requested();
}

void CloudSocketClient::close_published_fd() {
  std::lock_guard lock(fd_mutex_);
  if (control_fd_ >= 0) ::close(control_fd_);
  control_fd_ = -1;
}

void CloudSocketClient::shutdown_connection() {
  std::lock_guard lock(fd_mutex_);
  // Shuts the connection down but keeps the descriptor, because the worker may be polling it.
  // Without a published descriptor this does nothing.
  if (control_fd_ >= 0) ::shutdown(control_fd_, SHUT_RDWR);
}

void CloudSocketClient::open_socket(const std::stop_token& stop) {
  using namespace Poco::Net;
  std::vector<IPAddress> addresses;
  IPAddress literal;
  if (IPAddress::tryParse(target_.host, literal)) {
    addresses.push_back(literal);
  } else {
    addresses = DNS::hostByName(target_.host).addresses();
  }
  if (addresses.empty()) {
    throw CloudChannelException(fmt::format("host {} has no address", target_.host));
  }

  // Every address the name resolves to is tried in turn, within one connect time-out.
  const auto deadline = std::chrono::steady_clock::now() + settings_.connect_timeout;
  std::optional<StreamSocket> tcp;
  std::string last_error = "connect time-out";
  for (const IPAddress& ip : addresses) {
    // The addresses share one deadline: with a time-out of 5 s and 4 s spent on the first, the
    // second gets 1 s. Once nothing is left, the others are not tried.
    const auto left = runtime::real_time_left(deadline);
    if (left.count() <= 0) break;
    const SocketAddress peer(ip, target_.port);
    StreamSocket attempt(peer.family());
    // Published before connecting, so that a stop can break off the connect itself.
    if (!publish_fd(attempt.impl()->sockfd(), stop)) throw Cancelled{};
    try {
      attempt.connect(peer, timespan(left));
      tcp = attempt;
      break;
    } catch (const Poco::Exception& e) {
      // A stop makes the connect fail like any network error; without this test the next address
      // would be tried.
      if (stop.stop_requested()) throw Cancelled{};
      last_error = fmt::format("{}: {}", peer.toString(), e.displayText());
    }
  }
  if (!tcp) {
    throw CloudChannelException(
        fmt::format("cannot connect to {}:{} ({})", target_.host, target_.port, last_error));
  }
  // Small frames go out at once instead of being held back to be joined with later ones.
  tcp->setNoDelay(true);
  tcp->setSendTimeout(timespan(settings_.send_timeout));
  tcp->setReceiveTimeout(timespan(settings_.receive_timeout));

  // Later connections reuse the context. If making it throws, call_once does not count the call as
  // done, and the next connect tries again.
  std::call_once(context_made_, [this] {
    if (!context_) context_ = make_context();
  });
  // The handshake verifies the chain and, against target_.host, the name.
  SecureStreamSocket tls = SecureStreamSocket::attach(*tcp, target_.host, context_);
  if (stop.stop_requested()) throw Cancelled{};

  // A plain session over the TLS socket: the HTTPS session insists on connecting by itself.
  HTTPClientSession session(tls);
  session.setTimeout(timespan(settings_.connect_timeout), timespan(settings_.send_timeout),
                     timespan(settings_.receive_timeout));
  HTTPRequest request(HTTPRequest::HTTP_GET, target_.path_and_query, HTTPMessage::HTTP_1_1);
  request.setHost(target_.host, target_.port);
  if (settings_.identity_headers) {
    // Asked for on every connect, on the client's thread. An exception from it ends the attempt
    // like any other failure.
    for (const auto& [name, value] : settings_.identity_headers()) request.set(name, value);
  }
  HTTPResponse response;
  std::unique_ptr<WebSocket> socket;
  try {
    // The constructor sends the request and reads the answer, so `response` holds the status even
    // when it throws.
    socket = std::make_unique<WebSocket>(session, request, response);
  } catch (const WebSocketException& e) {
    if (response.getStatus() != HTTPResponse::HTTP_SWITCHING_PROTOCOLS) {
      const auto status = static_cast<int>(response.getStatus());
      // These two get a type of their own, so that run() can report kLoginRefused instead of a
      // general failure.
      if (status == HTTPResponse::HTTP_UNAUTHORIZED || status == HTTPResponse::HTTP_FORBIDDEN) {
        throw LoginRefused{fmt::format("the service refused the login on the upgrade: {} {}",
                                       status, response.getReason())};
      }
      throw CloudChannelException(fmt::format("the service answered the upgrade with {} {}",
                                              static_cast<int>(response.getStatus()),
                                              response.getReason()));
    }
    throw;
  }
  // Limits a single frame; receive_loop() holds a message made of several frames to the same size.
  socket->setMaxPayloadSize(kMaxMessageBytes);
  {
    std::lock_guard io(io_mutex_);
    socket_ = std::move(socket);
    // Both may be left over from the previous connection; a set close mark would block every send.
    close_sent_ = false;
    failure_.clear();
  }
  if (stop.stop_requested()) throw Cancelled{};
}

void CloudSocketClient::run(std::stop_token stop) {
  worker_id_ = std::this_thread::get_id();
  runtime::set_current_thread_name("cloud-socket");
  CloseInfo end{kAbnormal, ""};
  bool opened = false;
  // Whatever ends the connection becomes the close code and reason; nothing leaves this thread.
  auto describe = [&](bool connecting) {
    try {
      // Rethrows the exception being handled in order to sort it by type, so this lambda may only
      // be called from a catch block. The handlers for derived Poco types must stay ahead of the
      // one for Poco::Exception.
      throw;
    } catch (const Cancelled&) {
      end = {kGoingAway, "closed by the relay"};
    } catch (const LoginRefused& e) {
      end = {kLoginRefused, e.reason};
    } catch (const Poco::Net::SSLException& e) {
      // Once open, a TLS error is just a broken connection.
      end = {connecting ? kTlsFailure : kAbnormal, e.displayText()};
    } catch (const Poco::Net::WebSocketException& e) {
      end = {kAbnormal, e.displayText()};
      // An oversized frame becomes kTooBig and other violations kProtocolError. An incomplete
      // frame means that the connection broke, so it stays kAbnormal.
      if (!connecting && e.code() == WebSocket::WS_ERR_PAYLOAD_TOO_BIG) {
        end.code = kTooBig;
      } else if (!connecting && e.code() != WebSocket::WS_ERR_INCOMPLETE_FRAME) {
        end.code = kProtocolError;
      }
    } catch (const Poco::TimeoutException&) {
      end = {kAbnormal, connecting ? "time-out while connecting" : "time-out within a frame"};
    } catch (const Poco::Exception& e) {
      end = {kAbnormal, e.displayText()};
    } catch (const std::exception& e) {
      end = {kAbnormal, e.what()};
    } catch (...) {
      end = {kAbnormal, "unknown failure"};
    }
    // Whatever error the stop provoked, it is reported as the relay's own close.
    if (stop.stop_requested()) end = {kGoingAway, "closed by the relay"};
  };

  try {
    open_socket(stop);
    opened = true;
  } catch (...) {
    describe(true);
  }
  if (opened) {
    // Set before the callback, so that on_open can already send.
    state_ = State::open;
    log_.debug("Cloud channel to %s is open", settings_.address);
    if (callbacks_.on_open) {
      try {
        callbacks_.on_open();
      } catch (...) {
        log_.error("Cloud channel open callback failed");
      }
    }
    try {
      end = receive_loop(stop);
    } catch (...) {
      describe(false);
    }
    std::lock_guard io(io_mutex_);
    // After a failed send the read error is just a consequence, so the send's reason replaces it.
    if (!failure_.empty() && end.code == kAbnormal) end.reason = failure_;
    if (socket_ && (end.code == kProtocolError || end.code == kTooBig)) {
      try {
        // A close frame carries at most 125 bytes, two of them the code; 100 bytes of reason make
        // 102.
        send_close_locked(end.code, end.reason.substr(0, 100));
      } catch (const Poco::Exception&) {
        // The connection is being dropped anyway.
      }
    }
  }
  shutdown_connection();
  // Set before on_close, so a send from that callback is refused. on_close also comes when the
  // connection never opened and on_open was not called.
  state_ = State::closed;
  log_.debug("Cloud channel to %s ended (%d): %s", settings_.address, end.code, end.reason);
  if (callbacks_.on_close) {
    try {
      callbacks_.on_close(end.code, end.reason);
    } catch (...) {
      log_.error("Cloud channel close callback failed");
    }
  }
}

CloudSocketClient::CloseInfo CloudSocketClient::receive_loop(const std::stop_token& stop) {
  int fd = -1;
  {
    std::lock_guard lock(fd_mutex_);
    fd = control_fd_;
  }
  // Silence for this long is no failure; it just brings the loop back to its stop check.
  const int idle_poll = poll_millis(settings_.receive_timeout);
  Poco::Buffer<char> frame(0);
  std::string message;
  enum class Assembling { none, text, binary } assembling = Assembling::none;

  while (!stop.stop_requested()) {
    int length = 0;
    int flags = 0;
    {
      std::unique_lock io(io_mutex_);
      // Bytes TLS has decrypted already do not show on the socket.
      if (socket_->available() <= 0) {
        // The lock is given up while waiting, or an idle connection would keep senders out.
        io.unlock();
        if (!wait_readable(fd, idle_poll)) continue;
        io.lock();
      }
      // receiveFrame() appends, so the previous frame's bytes have to go first.
      frame.resize(0);
      length = socket_->receiveFrame(frame, flags);
    }
    if (stop.stop_requested()) break;
    // Poco reports the end of the stream as zero length with zero flags. An empty text frame still
    // has its opcode and FIN in `flags`.
    if (length == 0 && flags == 0) {
      return {kAbnormal, "the connection ended without a close frame"};
    }
    const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
    const bool final_frame = (flags & WebSocket::FRAME_FLAG_FIN) != 0;
    switch (opcode) {
      case WebSocket::FRAME_OP_PING: {
        std::lock_guard io(io_mutex_);
        if (!close_sent_) {
          // The pong returns the ping's payload. Like the other control frames it leaves `message`
          // alone, so a ping may arrive between the pieces of a text.
          socket_->sendFrame(frame.begin(), length, kPongFlags);
        }
        continue;
      }
      case WebSocket::FRAME_OP_PONG:
        if (callbacks_.on_pong) {
          try {
            callbacks_.on_pong(std::string(frame.begin(), static_cast<std::size_t>(length)));
          } catch (...) {
            log_.error("Cloud channel pong callback failed");
          }
        }
        continue;
      case WebSocket::FRAME_OP_CLOSE: {
        CloseInfo info{1005, ""};
        if (length >= 2) {
          const auto* bytes = reinterpret_cast<const unsigned char*>(frame.begin());
          // The code comes with its high byte first: 0x03 0xE8 is 3 * 256 + 232 = 1000. With fewer
          // than two bytes there is no code, and 1005 stays.
          info.code = (bytes[0] << 8) | bytes[1];
          info.reason.assign(frame.begin() + 2, static_cast<std::size_t>(length - 2));
        }
        std::lock_guard io(io_mutex_);
        // Answers the peer's close; does nothing when end_connection() has already sent one.
        send_close_locked(info.code, "");
        return info;
      }
      case WebSocket::FRAME_OP_TEXT:
      case WebSocket::FRAME_OP_BINARY:
        if (assembling != Assembling::none) {
          return {kProtocolError, "a new message began before the last one ended"};
        }
        assembling = opcode == WebSocket::FRAME_OP_TEXT ? Assembling::text : Assembling::binary;
        message.assign(frame.begin(), static_cast<std::size_t>(length));
        break;
      case WebSocket::FRAME_OP_CONT:
        if (assembling == Assembling::none) {
          return {kProtocolError, "a continuation frame without a message"};
        }
        // Checked before appending, so `message` does not grow beyond the limit.
        if (message.size() + static_cast<std::size_t>(length) > kMaxMessageBytes) {
          return {kTooBig, "message too big"};
        }
        message.append(frame.begin(), static_cast<std::size_t>(length));
        break;
      default:
        return {kProtocolError, fmt::format("unknown frame opcode {}", opcode)};
    }
    // A message is passed on at its last frame: "Hel" without FIN and a continuation "lo" with FIN
    // give one on_message with "Hello".
    if (!final_frame) continue;
    if (assembling == Assembling::text) {
      if (callbacks_.on_message) {
        try {
          callbacks_.on_message(message);
        } catch (...) {
          log_.error("Cloud channel message callback failed");
        }
      }
    } else {
      log_.debug("Cloud channel ignored a binary message of %z bytes", message.size());
    }
    // Without this reset the next text frame would be taken for a protocol error.
    assembling = Assembling::none;
    message.clear();
  }
  return {kGoingAway, "closed by the relay"};
}

}  // namespace pacenet::cloud
