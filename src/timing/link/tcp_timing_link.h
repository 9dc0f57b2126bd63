#pragma once
// TcpTimingLink: a TimingLink over one TCP connection (POCO StreamSocket). Every wait on the
// network has a time-out: the connect, each read (the read time-out; 0 waits without limit, so
// sessions always pass one) and each write (the write time-out: a peer that stops reading fails
// the write instead of holding the writer for ever).
//
// A connection that the peer closed or reset, or that was shut down, reports itself not
// connected from then on, so that the session can tell a dead link and connect again.
//
// Thread-safety: as TimingLink.

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/clock.h"
#include "timing/decode/link_codec.h"
#include "timing/link/timing_link.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

struct TcpTimingLinkSettings {
  runtime::Millis connect_timeout{5'000};
  runtime::Millis read_timeout{7'000};
  runtime::Millis write_timeout{10'000};
};

class TcpTimingLink final : public TimingLink {
 public:
  static constexpr std::string_view kLoggerName = "timing.link";

  // `host` none means the wildcard address. The codec is shared with the session that made it.
  TcpTimingLink(std::optional<Poco::Net::IPAddress> host, std::int32_t port,
                std::shared_ptr<LinkCodec> codec, TcpTimingLinkSettings settings = {});
  ~TcpTimingLink() override;
  TcpTimingLink(const TcpTimingLink&) = delete;
  TcpTimingLink& operator=(const TcpTimingLink&) = delete;

  void connect() override;
  void close() override;
  void shutdown() override;
  void shutdown_receive() override;
  std::string describe() const override;
  bool is_connected() const override { return connected_.load(); }
  std::optional<IncomingMessage> read_message() override;
  std::optional<bool> wait_readable(runtime::Millis timeout) override;
  void write_message(const std::shared_ptr<const OutgoingMessage>& message) override;

  // The local and remote ends; none before connect() (and after close()).
  std::optional<Poco::Net::IPAddress> local_address() const;
  std::optional<Poco::Net::IPAddress> remote_address() const;
  // Host names by reverse look-up; the address text when the look-up fails.
  std::optional<std::string> local_host_name() const;
  std::optional<std::string> remote_host_name() const;
  // The hardware address of the interface that holds the local address, else that of the
  // interface of this host's own address; six zero bytes (and a warning) when neither gives six
  // bytes. None without a connection.
  std::optional<std::array<std::uint8_t, 6>> local_mac_address() const;

 private:
  class SocketInput;
  class SocketOutput;

  std::optional<Poco::Net::IPAddress> host_;
  Poco::Logger& logger_;
  std::shared_ptr<LinkCodec> codec_;
  std::int32_t port_;
  TcpTimingLinkSettings settings_;

  // Set by connect() and reset by close(), while no other thread uses the link.
  std::unique_ptr<Poco::Net::StreamSocket> socket_;
  std::unique_ptr<SocketInput> input_;
  std::unique_ptr<SocketOutput> output_;
  std::optional<Poco::Net::SocketAddress> local_;
  std::optional<Poco::Net::SocketAddress> remote_;
  std::atomic<bool> connected_{false};
  std::mutex shutdown_mutex_;  // serialises shutdown() with close()
  bool shut_ = false;          // guarded by shutdown_mutex_
};

}  // namespace pacenet::timing
