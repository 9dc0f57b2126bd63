#include "timing/link/tcp_timing_link.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Timespan.h>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "runtime/logging.h"
#include "timing/decode/link_io_exception.h"

namespace pacenet::timing {
namespace {

Poco::Timespan timespan(runtime::Millis duration) {
  return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(duration.count()) * 1000);
}

std::optional<std::array<std::uint8_t, 6>> mac_of(const Poco::Net::IPAddress& address) {
  try {
    const auto mac = Poco::Net::NetworkInterface::forAddress(address).macAddress();
    if (mac.size() != 6) return std::nullopt;
    std::array<std::uint8_t, 6> out{};
    std::copy(mac.begin(), mac.end(), out.begin());
    return out;
  } catch (const Poco::Exception&) {
    return std::nullopt;
  }
}

std::string host_name_of(const Poco::Net::IPAddress& address) {
  try {
    const std::string name = Poco::Net::DNS::hostByAddress(address).name();
    if (!name.empty()) return name;
  } catch (const Poco::Exception&) {
  }
  return address.toString();
}

}  // namespace

// The receiving side of the socket, as the codec reads it.
class TcpTimingLink::SocketInput final : public LinkInput {
 public:
  SocketInput(Poco::Net::StreamSocket& socket, std::atomic<bool>& connected)
      : socket_(socket), connected_(connected) {}

  std::size_t read_some(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    int count = 0;
    try {
      count = socket_.receiveBytes(
          buffer.data(), static_cast<int>(std::min<std::size_t>(buffer.size(), 0x7FFFFFFF)));
    } catch (const Poco::TimeoutException&) {
      throw LinkIoException(LinkIoFault::kTimeout, "no bytes arrived within the read time-out");
    } catch (const Poco::Net::NetException& e) {
      connected_.store(false);
      throw LinkIoException(LinkIoFault::kSocket, e.displayText());
    } catch (const Poco::IOException& e) {
      connected_.store(false);
      throw LinkIoException(LinkIoFault::kSocket, e.displayText());
    } catch (const Poco::Exception& e) {
      throw LinkIoException(LinkIoFault::kOther, e.displayText());
    }
    if (count <= 0) {
      connected_.store(false);
      throw LinkIoException(LinkIoFault::kEndOfStream, "the timing system closed the link");
    }
    return static_cast<std::size_t>(count);
  }

  std::size_t available() override {
    try {
      return static_cast<std::size_t>(std::max(0, socket_.available()));
    } catch (const Poco::Exception&) {
      return 0;
    }
  }

 private:
  Poco::Net::StreamSocket& socket_;
  std::atomic<bool>& connected_;
};

// The sending side of the socket, as the codec writes it.
class TcpTimingLink::SocketOutput final : public LinkOutput {
 public:
  SocketOutput(Poco::Net::StreamSocket& socket, std::atomic<bool>& connected)
      : socket_(socket), connected_(connected) {}

  void write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      int sent = 0;
      try {
        sent = socket_.sendBytes(bytes.data(),
                                 static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF)));
      } catch (const Poco::TimeoutException&) {
        throw LinkIoException(LinkIoFault::kTimeout,
                              "the timing system took no bytes within the write time-out");
      } catch (const Poco::Net::NetException& e) {
        connected_.store(false);
        throw LinkIoException(LinkIoFault::kSocket, e.displayText());
      } catch (const Poco::IOException& e) {
        connected_.store(false);
        throw LinkIoException(LinkIoFault::kSocket, e.displayText());
      } catch (const Poco::Exception& e) {
        throw LinkIoException(LinkIoFault::kOther, e.displayText());
      }
      if (sent <= 0) {
        connected_.store(false);
        throw LinkIoException(LinkIoFault::kSocket, "the connection takes no more bytes");
      }
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
  }

 private:
  Poco::Net::StreamSocket& socket_;
  std::atomic<bool>& connected_;
};

TcpTimingLink::TcpTimingLink(std::optional<Poco::Net::IPAddress> host, std::int32_t port,
                             std::shared_ptr<LinkCodec> codec, TcpTimingLinkSettings settings)
    : host_(std::move(host)),
      logger_(runtime::get_logger(kLoggerName)),
      codec_(std::move(codec)),
      port_(port),
      settings_(settings) {
  if (!codec_) throw std::invalid_argument("TcpTimingLink: no codec");
}

TcpTimingLink::~TcpTimingLink() { close(); }

void TcpTimingLink::connect() {
  if (settings_.read_timeout.count() < 0) {
    throw std::invalid_argument(
        fmt::format("negative read time-out {} ms", settings_.read_timeout.count()));
  }
  if (settings_.connect_timeout.count() < 0 || settings_.write_timeout.count() < 0) {
    throw std::invalid_argument("negative connect or write time-out");
  }
  if (port_ < 0 || port_ > 65535) {
    throw std::invalid_argument(fmt::format("port {} is outside 0..65535", port_));
  }
  close();
  const Poco::Net::SocketAddress address(host_ ? *host_ : Poco::Net::IPAddress(),
                                         static_cast<Poco::UInt16>(port_));
  auto socket = std::make_unique<Poco::Net::StreamSocket>();
  try {
    socket->connect(address, timespan(settings_.connect_timeout));
    socket->setReceiveTimeout(timespan(settings_.read_timeout));
    socket->setSendTimeout(timespan(settings_.write_timeout));
    socket->setKeepAlive(true);
    socket->setNoDelay(true);
    local_ = socket->address();
    remote_ = socket->peerAddress();
  } catch (const Poco::TimeoutException& e) {
    throw LinkIoException(LinkIoFault::kTimeout,
                          fmt::format("connecting to {} timed out", address.toString()));
  } catch (const Poco::Exception& e) {
    throw LinkIoException(LinkIoFault::kSocket, fmt::format("cannot connect to {}: {}",
                                                            address.toString(), e.displayText()));
  }
  socket_ = std::move(socket);
  input_ = std::make_unique<SocketInput>(*socket_, connected_);
  output_ = std::make_unique<SocketOutput>(*socket_, connected_);
  {
    std::lock_guard lock(shutdown_mutex_);
    shut_ = false;
  }
  connected_.store(true);
}

void TcpTimingLink::shutdown() {
  std::lock_guard lock(shutdown_mutex_);
  connected_.store(false);
  if (!socket_ || shut_) return;
  shut_ = true;
  try {
    socket_->shutdown();
  } catch (const Poco::Exception&) {
    // Already reset or never fully connected: nothing is blocked on it.
  }
}

void TcpTimingLink::shutdown_receive() {
  std::lock_guard lock(shutdown_mutex_);
  if (!socket_ || shut_) return;
  try {
    socket_->shutdownReceive();
  } catch (const Poco::Exception&) {
    // Already reset: the reader sees the end anyway.
  }
}

void TcpTimingLink::close() {
  shutdown();
  std::lock_guard lock(shutdown_mutex_);
  input_.reset();
  output_.reset();
  if (socket_) {
    try {
      socket_->close();
    } catch (const Poco::Exception&) {
    }
    socket_.reset();
  }
  local_.reset();
  remote_.reset();
}

std::string TcpTimingLink::describe() const {
  const std::string address = host_ ? host_->toString() : Poco::Net::IPAddress().toString();
  return fmt::format("/{}:{}", address, port_);
}

std::optional<IncomingMessage> TcpTimingLink::read_message() {
  if (!input_) throw LinkIoException(LinkIoFault::kSocket, "the link is not open");
  return codec_->read(*input_);
}

std::optional<bool> TcpTimingLink::wait_readable(runtime::Millis timeout) {
  if (!socket_) return true;  // the read says what is wrong
  try {
    return socket_->poll(timespan(timeout),
                         Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR);
  } catch (const Poco::Exception&) {
    return true;
  }
}

void TcpTimingLink::write_message(const std::shared_ptr<const OutgoingMessage>& message) {
  if (!output_) throw LinkIoException(LinkIoFault::kSocket, "the link is not open");
  codec_->write(*output_, message);
}

std::optional<Poco::Net::IPAddress> TcpTimingLink::local_address() const {
  if (!local_) return std::nullopt;
  return local_->host();
}

std::optional<Poco::Net::IPAddress> TcpTimingLink::remote_address() const {
  if (!remote_) return std::nullopt;
  return remote_->host();
}

std::optional<std::string> TcpTimingLink::local_host_name() const {
  if (!local_) return std::nullopt;
  return host_name_of(local_->host());
}

std::optional<std::string> TcpTimingLink::remote_host_name() const {
  if (!remote_) return std::nullopt;
  return host_name_of(remote_->host());
}

std::optional<std::array<std::uint8_t, 6>> TcpTimingLink::local_mac_address() const {
  if (!local_) return std::nullopt;
  const auto& address = local_->host();
  if (address.family() != Poco::Net::AddressFamily::IPv4 &&
      address.family() != Poco::Net::AddressFamily::IPv6) {
    throw std::invalid_argument("local address of an unknown family");
  }
  const std::array<std::uint8_t, 6> zero{};
  if (auto mac = mac_of(address); mac && *mac != zero) return mac;
  try {
    const Poco::Net::HostEntry own_host = Poco::Net::DNS::thisHost();
    for (const auto& own : own_host.addresses()) {
      if (auto mac = mac_of(own)) return mac;
    }
  } catch (const Poco::Exception&) {
  }
  logger_.warning(
      fmt::format("no hardware address for the local end of {}; using zeros", describe()));
  return zero;
}

}  // namespace pacenet::timing
