#pragma once
// FakeTimingDevice: a stand-in for the timing system on loopback, for tests and for trying the
// relay by hand. It listens on 127.0.0.1 (an ephemeral port unless told otherwise), accepts the
// relay's connections one at a time and speaks the device's side of the link:
//  - it reads the relay's start-up announcement, learns the relay's session id and MAC from it,
//    and answers with its header frame and ready marker (unless told not to);
//  - it sends what the test scripts, as one write, in pieces of a given size, or many frames in
//    one write (DeviceFrames builds them);
//  - it records every frame the relay sends (RelayFrame) and checks that acknowledgements,
//    replies and commands are addressed to this device from the announced relay, noting every
//    mismatch in problems();
//  - it fails on command: stop reading, close, reset;
//  - with an answer function, it answers the relay's frames (request_answers.h answers requests).
//
// Every wait inside is bounded (a poll of poll_interval, io_timeout for writes); stop() (and
// the destructor) ends and joins its one thread.
//
// Thread-safety: every method may be called from any thread.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_timing_device/device_frames.h"
#include "fake_timing_device/relay_frame.h"

namespace pacenet::tools {

struct FakeTimingDeviceOptions {
  DeviceIdentity identity;
  std::uint16_t port = 0;
  // Answer the relay's announcement with the header frame and the ready marker.
  bool answer_announcement = true;
  // Longest write; how long a test-side request (close, reset) may take.
  std::chrono::milliseconds io_timeout{5'000};
  // How often the device thread looks up from its socket waits.
  std::chrono::milliseconds poll_interval{20};
  // Called on the device thread with each frame received, after it is recorded. May be empty.
  std::function<void(const RelayFrame&)> on_frame;
  // Called on the device thread with each frame received (before on_frame); what it returns is
  // written back to the relay at once (nothing when empty). answer_request() in
  // request_answers.h answers the relay's requests. May be empty.
  std::function<Bytes(const RelayFrame&, const DeviceFrames&)> answer;
};

class FakeTimingDevice {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FakeTimingDevice(FakeTimingDeviceOptions options = {});
  ~FakeTimingDevice();
  FakeTimingDevice(const FakeTimingDevice&) = delete;
  FakeTimingDevice& operator=(const FakeTimingDevice&) = delete;

  std::uint16_t port() const { return port_; }
  // Closes everything and joins the device thread. Safe to call more than once.
  void stop();

  // Waits until the relay's `connection`-th connection (counting from 1) has announced itself.
  bool await_announcement(std::chrono::milliseconds timeout, int connection = 1);
  // Frames addressed to the relay of the current connection.
  DeviceFrames frames() const;
  RelayAddress relay() const;
  int connections() const;
  bool connected() const;

  // Writes to the current connection; false when there is none or the write fails.
  bool send(const Bytes& bytes);
  // Writes `bytes` in writes of at most `piece` bytes each.
  bool send_pieces(const Bytes& bytes, std::size_t piece);

  // Stops reading the connection (and shrinks its receive buffer), so the relay's writes back up.
  void stop_reading();
  // Ends the current connection in order (a close), or with a reset.
  bool close_connection();
  bool reset_connection();
  // Waits until no connection is open.
  bool await_disconnected(std::chrono::milliseconds timeout);

  // A device that goes away: ends the current connection and closes the listening socket, so
  // connects are refused; returns once both are closed. start_accepting() listens again on the
  // same port. Both wait at most `timeout`.
  bool stop_accepting(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool start_accepting(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::vector<RelayFrame> received() const;
  // Waits until `done(received frames)` holds; returns whether it did.
  bool await_received(const std::function<bool(const std::vector<RelayFrame>&)>& done,
                      std::chrono::milliseconds timeout);
  // Waits until `done()` holds, looking again whenever a frame arrives; `done` runs with no lock
  // held, so it may call this object. Returns whether it held in `timeout`.
  bool await_condition(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Frames of `kind` received so far.
  std::size_t count(RelayFrameKind kind) const;
  // Acknowledgements (kEmptyAck) received on the `connection`-th connection (counting from 1).
  std::size_t acks_on(int connection) const;
  // What did not match the layouts: wrong addresses, unreadable frames.
  std::vector<std::string> problems() const;

 private:
  enum class Request { kNone, kClose, kReset };

  void serve(std::stop_token stop);
  // On the device thread: opens or closes server_ as asked; false while it is closed.
  bool follow_listening(std::stop_token stop);
  void serve_connection(std::stop_token stop, std::shared_ptr<Poco::Net::StreamSocket> socket);
  void take(const RelayFrame& frame, std::shared_ptr<Poco::Net::StreamSocket> socket);
  void check(const RelayFrame& frame);
  bool write(Poco::Net::StreamSocket& socket, const Bytes& bytes);

  const FakeTimingDeviceOptions options_;
  Poco::Net::ServerSocket server_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<Poco::Net::StreamSocket> socket_;  // guarded by mutex_
  int connections_ = 0;                              // guarded by mutex_
  int announcements_ = 0;                            // guarded by mutex_
  RelayAddress relay_;                               // guarded by mutex_
  std::vector<RelayFrame> received_;                 // guarded by mutex_
  std::vector<std::size_t> acks_by_connection_;      // guarded by mutex_; index 0 unused
  std::uint64_t frames_seen_ = 0;                    // guarded by mutex_
  std::vector<std::string> problems_;                // guarded by mutex_
  bool reading_ = true;                              // guarded by mutex_
  Request request_ = Request::kNone;                 // guarded by mutex_
  bool want_listening_ = true;                       // guarded by mutex_
  bool listening_ = true;                            // guarded by mutex_; server_ is open

  std::mutex write_mutex_;  // one write at a time on the connection
  std::jthread thread_;
};

}  // namespace pacenet::tools
