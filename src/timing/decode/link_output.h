#pragma once
// LinkOutput: the byte sink a LinkCodec writes to, the sending side of a link's connection.
//
// Thread-safety: used by one thread at a time (the link worker's writer).

#include <cstdint>
#include <span>

namespace pacenet::timing {

class LinkOutput {
 public:
  virtual ~LinkOutput() = default;

  // Writes all of `bytes` or throws LinkIoException (kTimeout when the peer does not take them
  // within the write time-out, kSocket when the connection failed or was shut down).
  virtual void write_all(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace pacenet::timing
