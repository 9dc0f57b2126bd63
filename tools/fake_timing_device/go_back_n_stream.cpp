/*
 * Sends numbered frames and works out which were acknowledged from the device's count for the
 * connection, not from frame contents. send_next() first takes up a new connection, then writes
 * batches; one mutex keeps base_, next_ and connection_ consistent for the queries.
 */
#include "fake_timing_device/go_back_n_stream.h"

#include <algorithm>

namespace pacenet::tools {

GoBackNStream::GoBackNStream(FakeTimingDevice& device, std::size_t total, FrameOf frame_of)
    : device_(device), total_(total), frame_of_(std::move(frame_of)) {}

void GoBackNStream::follow_connection_locked() {
  const int current = device_.connections();
  if (current == connection_) return;
  // Must come before connection_ changes, as the count belongs to the old connection: base 10,
  // next 15 and 3 acknowledgements resume at 13.
  base_ = acknowledged_locked();
  next_ = base_;
  connection_ = current;
}

std::size_t GoBackNStream::acknowledged_locked() const {
  if (connection_ == 0) return base_;
  return std::min(next_, base_ + device_.acks_on(connection_));
}

std::size_t GoBackNStream::send_next(std::size_t count, std::size_t per_write) {
  std::lock_guard lock(mutex_);
  follow_connection_locked();
  if (!device_.connected()) return 0;
  const DeviceFrames frames = device_.frames();
  std::size_t sent = 0;
  while (sent < count && next_ < total_) {
    Bytes bytes;
    const std::size_t in_write = std::min({per_write, count - sent, total_ - next_});
    for (std::size_t i = 0; i < in_write; ++i) {
      const Bytes frame = frame_of_(frames, next_ + i);
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    if (!device_.send(bytes)) break;
    // Advances only after a successful write, so a failed batch still counts as unsent.
    next_ += in_write;
    sent += in_write;
  }
  return sent;
}

std::size_t GoBackNStream::acknowledged() const {
  std::lock_guard lock(mutex_);
  return acknowledged_locked();
}

std::size_t GoBackNStream::unacknowledged() const {
  std::lock_guard lock(mutex_);
  return next_ - acknowledged_locked();
}

}  // namespace pacenet::tools
