#include "fake_timing_device/fake_timing_device.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <array>

namespace pacenet::tools {
namespace {

Poco::Timespan timespan(std::chrono::milliseconds duration) {
  return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(duration.count()) * 1000);
}

bool same(const Bytes& bytes, std::size_t at, const std::uint8_t* expected, std::size_t size) {
  return bytes.size() >= at + size && std::equal(expected, expected + size, bytes.begin() + at);
}

}  // namespace

FakeTimingDevice::FakeTimingDevice(FakeTimingDeviceOptions options)
    : options_(std::move(options)),
      server_(Poco::Net::SocketAddress("127.0.0.1", options_.port)),
      port_(server_.address().port()) {
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

FakeTimingDevice::~FakeTimingDevice() { stop(); }

void FakeTimingDevice::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (socket_) {
    try {
      socket_->close();
    } catch (const Poco::Exception&) {
    }
    socket_.reset();
  }
}

bool FakeTimingDevice::stop_accepting(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  want_listening_ = false;
  changed_.notify_all();
  return changed_.wait_for(lock, timeout, [&] { return !listening_ && !socket_; });
}

bool FakeTimingDevice::start_accepting(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  want_listening_ = true;
  changed_.notify_all();
  return changed_.wait_for(lock, timeout, [&] { return listening_; });
}

bool FakeTimingDevice::follow_listening(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (want_listening_ && !listening_) {
    // Only this thread touches server_ after construction.
    server_ = Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", port_));
    listening_ = true;
    changed_.notify_all();
  } else if (!want_listening_ && listening_) {
    try {
      server_.close();
    } catch (const Poco::Exception&) {
    }
    listening_ = false;
    changed_.notify_all();
  }
  if (listening_) return true;
  changed_.wait_for(lock, options_.poll_interval,
                    [&] { return want_listening_ || stop.stop_requested(); });
  return false;
}

void FakeTimingDevice::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    try {
      if (!follow_listening(stop)) continue;
      if (!server_.poll(timespan(options_.poll_interval), Poco::Net::Socket::SELECT_READ)) {
        continue;
      }
      auto socket = std::make_shared<Poco::Net::StreamSocket>(server_.acceptConnection());
      socket->setNoDelay(true);
      socket->setSendTimeout(timespan(options_.io_timeout));
      {
        std::lock_guard lock(mutex_);
        socket_ = socket;
        ++connections_;
        reading_ = true;
        request_ = Request::kNone;
      }
      changed_.notify_all();
      serve_connection(stop, socket);
    } catch (const std::exception& e) {
      std::lock_guard lock(mutex_);
      problems_.push_back(std::string("device thread: ") + e.what());
    }
  }
}

void FakeTimingDevice::serve_connection(std::stop_token stop,
                                        std::shared_ptr<Poco::Net::StreamSocket> socket) {
  RelayStreamReader reader;
  std::array<std::uint8_t, 64 * 1024> buffer;
  bool open = true;
  while (open && !stop.stop_requested()) {
    Request request = Request::kNone;
    bool reading = true;
    {
      std::lock_guard lock(mutex_);
      request = request_;
      reading = reading_;
      if (!want_listening_) request = Request::kClose;
    }
    if (request != Request::kNone) break;
    if (!reading) {
      // Bytes wait unread; look up again after a while (or when a request comes).
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, options_.poll_interval, [&] {
        return request_ != Request::kNone || !want_listening_ || stop.stop_requested();
      });
      continue;
    }
    if (!socket->poll(timespan(options_.poll_interval), Poco::Net::Socket::SELECT_READ)) continue;
    int n = 0;
    try {
      n = socket->receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
    } catch (const Poco::Exception&) {
      n = 0;
    }
    if (n <= 0) {
      open = false;
      break;
    }
    reader.append(buffer.data(), static_cast<std::size_t>(n));
    while (auto frame = reader.next()) take(*frame, socket);
    if (reader.failure()) {
      std::lock_guard lock(mutex_);
      problems_.push_back("relay stream: " + *reader.failure());
      open = false;
    }
  }
  Request request = Request::kNone;
  {
    std::lock_guard lock(mutex_);
    request = request_;
  }
  try {
    if (request == Request::kReset) socket->setLinger(true, 0);
    std::lock_guard write_lock(write_mutex_);
    socket->close();
  } catch (const Poco::Exception&) {
  }
  {
    std::lock_guard lock(mutex_);
    if (socket_ == socket) socket_.reset();
    request_ = Request::kNone;
  }
  changed_.notify_all();
}

void FakeTimingDevice::take(const RelayFrame& frame,
                            std::shared_ptr<Poco::Net::StreamSocket> socket) {
  bool answer = false;
  {
    std::lock_guard lock(mutex_);
    if (frame.kind == RelayFrameKind::kAnnouncement) {
      std::copy_n(frame.bytes.begin() + 9, 4, relay_.session_id.begin());
      std::copy_n(frame.bytes.begin() + 15, 6, relay_.mac.begin());
      ++announcements_;
      answer = options_.answer_announcement;
    }
    check(frame);
    received_.push_back(frame);
    ++frames_seen_;
    if (frame.kind == RelayFrameKind::kEmptyAck) {
      acks_by_connection_.resize(std::max<std::size_t>(acks_by_connection_.size(),
                                                       static_cast<std::size_t>(connections_) + 1));
      ++acks_by_connection_[static_cast<std::size_t>(connections_)];
    }
  }
  changed_.notify_all();
  if (answer) {
    const DeviceFrames device_frames = frames();
    Bytes reply = device_frames.header();
    const Bytes marker = DeviceFrames::ready_marker();
    reply.insert(reply.end(), marker.begin(), marker.end());
    write(*socket, reply);
  }
  if (options_.answer && frame.kind != RelayFrameKind::kAnnouncement) {
    const Bytes reply = options_.answer(frame, frames());
    if (!reply.empty()) write(*socket, reply);
  }
  if (options_.on_frame) options_.on_frame(frame);
}

void FakeTimingDevice::check(const RelayFrame& frame) {
  const auto& id = options_.identity;
  const auto& b = frame.bytes;
  const auto problem = [&](const std::string& what) {
    problems_.push_back(relay_frame_kind_name(frame.kind) + ": " + what);
  };
  if (frame.kind == RelayFrameKind::kAnnouncement) return;
  if (!same(b, 4, id.ipv4.data(), 4)) problem("not addressed to the device's id");
  if (!same(b, 8, id.mac.data(), 6)) problem("not addressed to the device's MAC");
  if (frame.kind == RelayFrameKind::kHelloAck) return;
  if (!same(b, 18, relay_.session_id.data(), 4)) problem("not from the announced session id");
  if (!same(b, 22, relay_.mac.data(), 6)) problem("not from the announced MAC");
  if (frame.kind == RelayFrameKind::kEmptyAck) {
    const std::array<std::uint8_t, 6> tail{0x00, 0x00, 0x06, 0x56, 0x00, 0x04};
    if (!same(b, 28, tail.data(), 6)) problem("wrong trailer");
    if (!std::all_of(b.begin() + 34, b.end(), [](std::uint8_t v) { return v == 0; })) {
      problem("bytes 34..62 not zero");
    }
  }
  if (frame.kind == RelayFrameKind::kDirectory) {
    const std::array<std::uint8_t, 4> length{0xDC, 0x00, 0x00, 0x00};
    if (!same(b, 59, length.data(), 4)) problem("payload length is not 220");
  }
  if (frame.kind == RelayFrameKind::kCommand && (b[2] != 0x05 || b[16] != 0x38)) {
    problem("wrong tags");
  }
}

bool FakeTimingDevice::write(Poco::Net::StreamSocket& socket, const Bytes& bytes) {
  std::lock_guard lock(write_mutex_);
  std::size_t sent = 0;
  try {
    while (sent < bytes.size()) {
      const int n = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
  } catch (const Poco::Exception&) {
    return false;
  }
  return true;
}

bool FakeTimingDevice::await_announcement(std::chrono::milliseconds timeout, int connection) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return announcements_ >= connection; });
}

DeviceFrames FakeTimingDevice::frames() const {
  std::lock_guard lock(mutex_);
  return DeviceFrames(options_.identity, relay_);
}

RelayAddress FakeTimingDevice::relay() const {
  std::lock_guard lock(mutex_);
  return relay_;
}

int FakeTimingDevice::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakeTimingDevice::connected() const {
  std::lock_guard lock(mutex_);
  return socket_ != nullptr;
}

bool FakeTimingDevice::send(const Bytes& bytes) { return send_pieces(bytes, bytes.size()); }

bool FakeTimingDevice::send_pieces(const Bytes& bytes, std::size_t piece) {
  std::shared_ptr<Poco::Net::StreamSocket> socket;
  {
    std::lock_guard lock(mutex_);
    socket = socket_;
  }
  if (!socket || piece == 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const Bytes part(
        bytes.begin() + static_cast<std::ptrdiff_t>(at),
        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + piece)));
    if (!write(*socket, part)) return false;
  }
  return true;
}

void FakeTimingDevice::stop_reading() {
  std::lock_guard lock(mutex_);
  reading_ = false;
  if (socket_) {
    try {
      socket_->setReceiveBufferSize(4096);
    } catch (const Poco::Exception&) {
    }
  }
}

bool FakeTimingDevice::close_connection() {
  std::unique_lock lock(mutex_);
  if (!socket_) return false;
  request_ = Request::kClose;
  changed_.notify_all();
  return changed_.wait_for(lock, options_.io_timeout, [&] { return socket_ == nullptr; });
}

bool FakeTimingDevice::reset_connection() {
  std::unique_lock lock(mutex_);
  if (!socket_) return false;
  request_ = Request::kReset;
  changed_.notify_all();
  return changed_.wait_for(lock, options_.io_timeout, [&] { return socket_ == nullptr; });
}

bool FakeTimingDevice::await_disconnected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return socket_ == nullptr; });
}

std::vector<RelayFrame> FakeTimingDevice::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool FakeTimingDevice::await_received(
    const std::function<bool(const std::vector<RelayFrame>&)>& done,
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(received_); });
}

bool FakeTimingDevice::await_condition(const std::function<bool()>& done,
                                       std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = frames_seen_;
    }
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return frames_seen_ != seen; })) {
      lock.unlock();
      return done();
    }
  }
}

std::size_t FakeTimingDevice::acks_on(int connection) const {
  std::lock_guard lock(mutex_);
  const auto index = static_cast<std::size_t>(std::max(connection, 0));
  return index < acks_by_connection_.size() ? acks_by_connection_[index] : 0;
}

std::size_t FakeTimingDevice::count(RelayFrameKind kind) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      received_.begin(), received_.end(), [&](const RelayFrame& f) { return f.kind == kind; }));
}

std::vector<std::string> FakeTimingDevice::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

}  // namespace pacenet::tools
