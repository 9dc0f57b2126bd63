#pragma once
// GoBackNStream: the sending side of a device that counts acknowledgements, as real timing
// devices do. It sends numbered frames in order; every acknowledgement on a connection stands for
// the next frame sent on it; on a new connection it goes back to the first frame that was not
// acknowledged and sends on from there. So a frame is sent again only when no acknowledgement
// came for it, and a relay that acknowledged a frame it did not keep loses it for good: the test
// of "acknowledged means stored" that a device resending everything could not make.
//
// Thread-safety: one thread drives it (send_next); acknowledged() may be called from any thread.

#include <cstddef>
#include <functional>
#include <mutex>

#include "fake_timing_device/device_frames.h"
#include "fake_timing_device/fake_timing_device.h"

namespace pacenet::tools {

class GoBackNStream {
 public:
  // The frame of number `index` (0 to total-1), addressed with `frames` (the current connection).
  using FrameOf = std::function<Bytes(const DeviceFrames& frames, std::size_t index)>;

  // `device` must outlive the stream.
  GoBackNStream(FakeTimingDevice& device, std::size_t total, FrameOf frame_of);

  // Sends up to `count` more frames on the current connection, `per_write` to a write; on a new
  // connection first goes back to the first frame not acknowledged. Returns how many were sent
  // (0 when all were sent on this connection, or there is no connection or a write failed).
  std::size_t send_next(std::size_t count, std::size_t per_write = 1);

  // Frames acknowledged so far, over all connections.
  std::size_t acknowledged() const;
  // Frames sent on the current connection that wait for their acknowledgement.
  std::size_t unacknowledged() const;
  std::size_t total() const { return total_; }
  bool done() const { return acknowledged() >= total_; }

 private:
  // Takes up a connection that began since the last call. REQUIRES: mutex_ held.
  void follow_connection_locked();
  std::size_t acknowledged_locked() const;

  FakeTimingDevice& device_;
  const std::size_t total_;
  const FrameOf frame_of_;
  mutable std::mutex mutex_;
  int connection_ = 0;    // guarded by mutex_
  std::size_t base_ = 0;  // guarded by mutex_; the first frame sent on connection_
  std::size_t next_ = 0;  // guarded by mutex_; the next frame to send on connection_
};

}  // namespace pacenet::tools
