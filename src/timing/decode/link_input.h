#pragma once
// LinkInput: the byte source a LinkCodec reads from, the receiving side of a link's connection.
// The TCP link implements it over its socket; tests substitute scripted sources.
//
// Thread-safety: used by one thread at a time (the link worker's reader).

#include <cstddef>
#include <cstdint>
#include <span>

namespace pacenet::timing {

class LinkInput {
 public:
  virtual ~LinkInput() = default;

  // Reads at most buffer.size() bytes into buffer. Blocks until at least one byte has arrived
  // and returns how many; returns 0 only for an empty buffer. Throws LinkIoException: kEndOfStream
  // when the peer has closed its side, kTimeout when nothing arrived within the read time-out,
  // kSocket when the connection failed or was shut down, kOther for anything else.
  virtual std::size_t read_some(std::span<std::uint8_t> buffer) = 0;

  // Bytes that read_some could return now without blocking (0 when unknown).
  virtual std::size_t available() = 0;
};

}  // namespace pacenet::timing
