#include "timing/discovery/device_discovery.h"

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "runtime/count_down_latch.h"
#include "runtime/logging.h"
#include "timing/decode/record_codec_util.h"
#include "timing/discovery/discovery_probe.h"

namespace pacenet::timing {
namespace {

// An eventfd that wakes the receiver out of its wait for a datagram, so stopping never waits
// for a receive time-out.
class WakeEvent {
 public:
  WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~WakeEvent() { ::close(fd_); }
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  int fd() const { return fd_; }
  void signal() const {
    const std::uint64_t one = 1;
    // Only fails when the counter is saturated, in which case the receiver is woken anyway.
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

std::string datagram_source(const Poco::Net::SocketAddress& sender) { return sender.toString(); }

// POCO's what() is only the exception's class name; its message is in displayText().
std::string error_text(const std::exception& e) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
  return e.what();
}

}  // namespace

// The receiver thread of one discovery: waits for datagrams until the receive window ends or it
// is stopped, and puts the accepted devices into its map. The map belongs to the thread until
// stop_and_join() has returned.
class DeviceDiscovery::Receiver {
 public:
  Receiver(DeviceDiscovery& owner, Poco::Net::DatagramSocket& socket,
           runtime::CountDownLatch& latch)
      : owner_(owner), socket_(socket), latch_(latch) {}
  ~Receiver() { stop_and_join(); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  void start() {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  void stop_and_join() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    wake_.signal();
    thread_.join();
  }

  // REQUIRES: stop_and_join() has returned.
  DeviceMap take_devices() { return std::move(devices_); }
  // Out-of-memory and the like met by the thread; rethrown by discover(). REQUIRES: joined.
  std::exception_ptr failure() const { return failure_; }

 private:
  enum class Wait { kReadable, kTimedOut, kWoken };

  void run(std::stop_token stop) noexcept {
    const auto start = owner_.clock_.steady_now();
    while (!stop.stop_requested()) {
      const auto elapsed = owner_.clock_.steady_now() - start;
      if (elapsed >= owner_.settings_.receive_window) break;
      const auto left =
          std::chrono::duration_cast<runtime::Millis>(owner_.settings_.receive_window - elapsed);
      try {
        const Wait wait = wait_for_datagram(std::min(owner_.settings_.receive_timeout, left));
        if (wait == Wait::kWoken) break;
        if (wait == Wait::kReadable) receive_one();
      } catch (const std::bad_alloc&) {
        failure_ = std::current_exception();
        break;
      } catch (const std::exception& e) {
        owner_.logger_.error(fmt::format("Discovery receiver: {}", error_text(e)));
      } catch (...) {
        owner_.logger_.error("Discovery receiver: unknown error");
      }
    }
    latch_.count_down();
  }

  Wait wait_for_datagram(runtime::Millis timeout) {
    std::array<pollfd, 2> fds{{{socket_.impl()->sockfd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}}};
    const auto ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX));
    const int ready = ::poll(fds.data(), fds.size(), ms);
    if (ready < 0) {
      if (errno == EINTR) return Wait::kTimedOut;
      throw std::system_error(errno, std::generic_category(), "poll on the discovery socket");
    }
    if (fds[1].revents != 0) return Wait::kWoken;
    return fds[0].revents != 0 ? Wait::kReadable : Wait::kTimedOut;
  }

  void receive_one() {
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    const ssize_t size = ::recvfrom(socket_.impl()->sockfd(), buffer_.data(), buffer_.size(),
                                    MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (size < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      throw std::system_error(errno, std::generic_category(), "receive on the discovery socket");
    }
    const Poco::Net::SocketAddress sender(reinterpret_cast<const sockaddr*>(&from), from_size);
    if (size == 0) {
      owner_.logger_.debug("Empty datagram from " + datagram_source(sender));
      return;
    }
    owner_.logger_.debug(
        fmt::format("Datagram of {} bytes from {}", size, datagram_source(sender)));
    const auto result = owner_.parse_reply(
        std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(size)),
        sender.host());
    if (result.device) accept(*result.device);
    if (owner_.settings_.reply_observer) owner_.settings_.reply_observer(result, sender);
  }

  void accept(const DiscoveredDevice& device) {
    std::string key = device_key(device);
    if (!devices_.contains(key) && devices_.size() >= owner_.settings_.max_devices) {
      if (!full_reported_) {
        owner_.logger_.warning(fmt::format(
            "Discovery keeps at most {} devices; dropping further replies, first from {}",
            owner_.settings_.max_devices, device.sender_address.toString()));
        full_reported_ = true;
      }
      return;
    }
    devices_.insert_or_assign(std::move(key), device);
    switch_charset_for(device);
  }

  DeviceDiscovery& owner_;
  Poco::Net::DatagramSocket& socket_;
  runtime::CountDownLatch& latch_;
  WakeEvent wake_;
  // Only touched by the thread while it runs.
  std::array<std::uint8_t, kReceiveBufferSize> buffer_{};
  DeviceMap devices_;
  bool full_reported_ = false;
  std::exception_ptr failure_;
  std::jthread thread_;  // last: the members above exist while it runs
};

DeviceDiscovery::DeviceDiscovery(DeviceDiscoverySettings settings, runtime::Clock& clock)
    : settings_(std::move(settings)),
      clock_(clock),
      logger_(runtime::get_logger(kLoggerName)),
      charset_(RecordCodecUtil::current()),
      last_discovery_(clock.steady_now()),
      devices_(std::make_shared<const std::vector<DiscoveredDevice>>()),
      last_devices_(devices_) {}

DeviceDiscovery::DeviceList DeviceDiscovery::get_devices() {
  runtime::SteadyTime noted;
  {
    std::lock_guard state(state_mutex_);
    if (clock_.steady_now() - last_discovery_ < settings_.cache_period) return devices_;
    noted = last_discovery_;
  }
  std::lock_guard discovery(discovery_mutex_);
  {
    std::lock_guard state(state_mutex_);
    // Another caller may have refreshed the list while this one waited for the lock.
    if (clock_.steady_now() - last_discovery_ < settings_.cache_period ||
        last_discovery_ != noted || stop_.stop_requested()) {
      return devices_;
    }
  }
  auto fresh = std::make_shared<const std::vector<DiscoveredDevice>>(discover());
  std::lock_guard state(state_mutex_);
  devices_ = fresh;
  last_devices_ = fresh;
  last_discovery_ = clock_.steady_now();
  return fresh;
}

DeviceDiscovery::DeviceList DeviceDiscovery::get_last_devices() const {
  std::lock_guard state(state_mutex_);
  return last_devices_;
}

void DeviceDiscovery::stop() { stop_.request_stop(); }

std::vector<DiscoveredDevice> DeviceDiscovery::discover() {
  std::lock_guard discovery(discovery_mutex_);
  if (stop_.stop_requested()) return {};
  logger_.information("Device discovery started");
  DeviceMap devices;
  std::optional<Poco::Net::DatagramSocket> socket;
  try {
    socket.emplace(Poco::Net::SocketAddress::IPv4);
    socket->setBroadcast(true);
    socket->bind(Poco::Net::SocketAddress(settings_.bind_address, settings_.bind_port),
                 /*reuseAddress=*/true, /*reusePort=*/false);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    const std::string why = error_text(e);
    bool local_program = false;
    try {
      local_program = local_timing_ports_in_use();
    } catch (const std::exception& check) {
      logger_.warning(fmt::format("Cannot check the local link ports: {}", error_text(check)));
    }
    if (local_program) {
      logger_.information(fmt::format(
          "Discovery port {} is taken and a timing program runs on this computer; listing it",
          settings_.bind_port));
      add_local_computer(devices);
    } else {
      logger_.warning(fmt::format(
          "Cannot bind discovery port {} ({}); is another program using it? No devices found",
          settings_.bind_port, why));
    }
    if (socket) socket->close();
    logger_.information("Device discovery ended");
    std::vector<DiscoveredDevice> found;
    for (auto& [key, device] : devices) found.push_back(std::move(device));
    return found;
  }

  runtime::CountDownLatch latch(1, clock_);
  std::exception_ptr failure;
  {
    std::optional<Receiver> receiver;
    try {
      receiver.emplace(*this, *socket, latch);
      receiver->start();
      send_probe(*socket);
      latch.wait_for(settings_.wait_timeout, stop_.get_token());
    } catch (const std::bad_alloc&) {
      receiver.reset();  // stops and joins the thread
      socket->close();
      throw;
    } catch (const std::exception& e) {
      logger_.error(fmt::format("Device discovery failed: {}", error_text(e)));
    }
    if (receiver) {
      receiver->stop_and_join();
      devices = receiver->take_devices();
      failure = receiver->failure();
    }
  }
  socket->close();
  logger_.information(fmt::format("Device discovery ended with {} devices", devices.size()));
  if (failure) std::rethrow_exception(failure);

  std::vector<DiscoveredDevice> found;
  found.reserve(devices.size());
  for (auto& [key, device] : devices) found.push_back(std::move(device));
  std::stable_sort(found.begin(), found.end(), DeviceNameComparator{});
  return found;
}

void DeviceDiscovery::send_probe(Poco::Net::DatagramSocket& socket) const {
  const Poco::Net::SocketAddress target(settings_.broadcast_address, settings_.port);
  const auto probe = DiscoveryProbe::bytes();
  socket.sendTo(probe.data(), static_cast<int>(probe.size()), target);
  logger_.debug("Discovery probe sent to " + target.toString());
}

DiscoveryReplyResult DeviceDiscovery::parse_reply(std::span<const std::uint8_t> datagram,
                                                  const Poco::Net::IPAddress& sender) const {
  auto result = DiscoveryReplyParser::parse(datagram, sender, charset_);
  if (result.device) {
    logger_.debug(fmt::format("Discovery reply from {}: device '{}', product '{}'",
                              sender.toString(), result.device->name, result.device->product_text));
    return result;
  }
  const std::string text =
      fmt::format("Discovery datagram of {} bytes from {} ignored ({}): {}", datagram.size(),
                  sender.toString(), enum_name(*result.rejection), result.detail);
  switch (*result.rejection) {
    case DiscoveryRejection::kNameTooLong:
    case DiscoveryRejection::kLengthBeyondDatagram:
      logger_.warning(text);
      break;
    default:
      logger_.debug(text);
      break;
  }
  return result;
}

bool DeviceDiscovery::local_timing_ports_in_use() const {
  for (const std::uint16_t port : settings_.local_link_ports) {
    try {
      Poco::Net::ServerSocket listener;
      listener.bind(Poco::Net::SocketAddress(settings_.bind_address, port), false);
      listener.listen(1);
      listener.close();
    } catch (const Poco::IOException&) {
      return true;
    }
  }
  return false;
}

std::string DeviceDiscovery::device_key(const DiscoveredDevice& device) {
  return device.sender_address.toString() + device.name;
}

void DeviceDiscovery::switch_charset_for(const DiscoveredDevice& device) {
  auto& logger = runtime::get_logger(kLoggerName);
  if (device.link_kind == LinkKind::kFirstKind) {
    logger.information(
        fmt::format("Device '{}' is of the first kind; switching the codec charset", device.name));
    RecordCodecUtil::use_charset_a();
    return;
  }
  RecordCodecUtil::use_charset_b();
  if (device.link_kind == LinkKind::kSecondKind) {
    logger.information(fmt::format("Codec charset {} for second-kind device '{}'",
                                   RecordCodecUtil::current().name(), device.name));
  }
}

void DeviceDiscovery::add_local_computer(DeviceMap& devices) const {
  DiscoveredDevice device;
  device.sender_address = Poco::Net::IPAddress("127.0.0.1");
  device.ipv4_address = device.sender_address;
  device.name = std::string(kLocalComputerName);
  devices.insert_or_assign(device_key(device), std::move(device));
}

}  // namespace pacenet::timing
