#pragma once
// TimingLink: one connection to the timing system, read and written through a codec. The link
// worker drives it from two threads (one reads, one writes); the session connects and closes it.
//
// Thread-safety: read_message() on one thread and write_message() on one other; shutdown(),
// is_connected() and describe() from any thread; connect() and close() only while no other
// thread uses the link (before the worker starts and after it has stopped).

#include <memory>
#include <optional>
#include <string>

#include "runtime/clock.h"
#include "timing/frames/incoming_message.h"
#include "timing/frames/outgoing_message.h"

namespace pacenet::timing {

class TimingLink {
 public:
  virtual ~TimingLink() = default;

  // Opens the connection. Throws LinkIoException when it cannot be made and
  // std::invalid_argument for a setting that can never work (a negative time-out, a port outside
  // 0..65535).
  virtual void connect() = 0;
  // Releases the connection; harmless when there is none.
  virtual void close() = 0;
  // Ends every read and write that blocks now or later (both directions are shut), so that the
  // threads using the link return; the descriptor stays until close().
  virtual void shutdown() = 0;
  // Ends reading only: a read that blocks now or later returns end of stream, writes go on (a
  // stop that still sends its last acknowledgements). The default shuts both directions.
  virtual void shutdown_receive() { shutdown(); }
  // "host/address:port", to name the link in log lines.
  virtual std::string describe() const = 0;
  // True from a successful connect() until close(), shutdown(), or a read or write that found
  // the connection ended or broken.
  virtual bool is_connected() const = 0;
  // The next message, or none when the bytes read make none yet. Throws what LinkCodec::read
  // throws.
  virtual std::optional<IncomingMessage> read_message() = 0;
  // Waits up to `timeout` (real time) until a read would not block: true when it would (bytes,
  // the end of the stream or a failure wait), false when the time ran out; none when this link
  // cannot tell (the default), so the caller must pause by other means. Reader thread only.
  virtual std::optional<bool> wait_readable(runtime::Millis timeout) {
    (void)timeout;
    return std::nullopt;
  }
  // Throws what LinkCodec::write throws.
  virtual void write_message(const std::shared_ptr<const OutgoingMessage>& message) = 0;
};

}  // namespace pacenet::timing
