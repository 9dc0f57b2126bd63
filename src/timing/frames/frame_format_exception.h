#pragma once
// FrameFormatException: an incoming frame was found but cannot be read. It names the frame type
// (byte 0 of its header), the offset within the frame where reading stopped and what was wrong.
// By the time it is thrown the parser has cut the frame (or at least its header) out of the
// accumulator, so the next decode makes progress; the decoder reports it and reads on.
//
// An incomplete frame is never a FrameFormatException: the parser returns none and waits.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pacenet::timing {

enum class FrameFault {
  // The header's payload length is negative or larger than the decoder will ever buffer.
  kBadLength,
  // A field runs past the end of the payload (or of a row image inside it).
  kShortPayload,
  // A count or nested length cannot fit in the bytes that remain.
  kBadCount,
  // A reply names a command number with no sent message behind it.
  kUnknownCommand,
  // A rows reply arrived for a command whose table definition never came.
  kMissingDefinition,
};

std::string_view frame_fault_name(FrameFault fault);

class FrameFormatException : public std::runtime_error {
 public:
  FrameFormatException(std::uint8_t frame_type, FrameFault fault, std::size_t offset,
                       const std::string& detail);

  std::uint8_t frame_type() const { return frame_type_; }
  FrameFault fault() const { return fault_; }
  // Offset from the first header byte of the frame.
  std::size_t offset() const { return offset_; }

 private:
  std::uint8_t frame_type_;
  FrameFault fault_;
  std::size_t offset_;
};

}  // namespace pacenet::timing
