/*
 * Cuts the relay's byte stream into frames and reads the fields of some commands. append() only
 * gathers bytes; next() picks the layout from the first bytes, works out the frame's size and
 * takes the frame out of buffer_ once it is whole. Until then buffer_ stays untouched and the next
 * call starts over. Once failure_ is set, next() returns nothing more.
 */
#include "fake_timing_device/relay_frame.h"

#include <algorithm>

namespace pacenet::tools {
namespace {

constexpr std::size_t kHeaderSize = 63;

// Little-endian, built from the highest byte down. Width 4 is sign-extended, so FF FF FF FF gives
// -1 and callers can refuse a negative length. Callers make sure the bytes are there.
std::int64_t le(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

bool starts(const Bytes& b, std::initializer_list<std::uint8_t> head) {
  // The size test comes first because std::equal reads head.size() bytes of b.
  return b.size() >= head.size() && std::equal(head.begin(), head.end(), b.begin());
}

// Reads a query command's body; false when it does not fit.
bool read_query(RelayFrame& frame) {
  const Bytes& b = frame.bytes;
  std::size_t at = kHeaderSize;
  // Reads an int32 length and that many bytes, moving `at` past both; a length reaching beyond the
  // frame is refused before anything is copied.
  const auto text = [&](std::string& out) {
    if (at + 4 > b.size()) return false;
    const std::int64_t n = le(b, at, 4);
    at += 4;
    if (n < 0 || at + static_cast<std::size_t>(n) > b.size()) return false;
    out.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(n)));
    at += static_cast<std::size_t>(n);
    return true;
  };
  if (!text(frame.command_name) || at + 8 > b.size()) return false;
  frame.sequence_number = static_cast<std::int32_t>(le(b, at, 4));
  const std::int64_t count = le(b, at + 4, 4);
  at += 8;
  for (std::int64_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!text(key) || !text(value)) return false;
    // A key that comes twice keeps its last value.
    frame.parameters[key] = value;
  }
  // Bytes left over after the last parameter also make the body a misfit.
  return at == b.size();
}

// Reads the fixed 16-byte bodies of the record-value and long-id commands; others stay unread.
void read_fixed_body(RelayFrame& frame) {
  const Bytes& b = frame.bytes;
  // Exactly 79 bytes in all; with any other size, request_id and value stay empty.
  if (b.size() != kHeaderSize + 16) return;
  const bool record_value =
      frame.command_kind == 0x49 || (frame.command_kind == 0x00 && b[1] == 0x80);
  if (record_value) {
    frame.sequence_number = static_cast<std::int32_t>(le(b, kHeaderSize, 4));
    frame.request_id = le(b, kHeaderSize + 4, 8);
    frame.value = static_cast<std::int32_t>(le(b, kHeaderSize + 12, 4));
  } else if (frame.command_kind == 0x22) {
    frame.value = static_cast<std::int32_t>(le(b, kHeaderSize + 4, 4));
  }
}

}  // namespace

std::string relay_frame_kind_name(RelayFrameKind kind) {
  switch (kind) {
    case RelayFrameKind::kAnnouncement:
      return "announcement";
    case RelayFrameKind::kHelloAck:
      return "hello-ack";
    case RelayFrameKind::kDirectory:
      return "directory";
    case RelayFrameKind::kEmptyAck:
      return "ack";
    case RelayFrameKind::kCommand:
      return "command";
  }
  return "?";
}

void RelayStreamReader::append(const std::uint8_t* data, std::size_t size) {
  buffer_.insert(buffer_.end(), data, data + size);
}

std::optional<std::size_t> RelayStreamReader::hello_size() const {
  // 59-byte block, 14-byte prefix, 12-byte probe, text, 9-byte group, text, text.
  std::size_t at = 59 + 14 + 12;
  // Moves `at` past one length-prefixed text; false while its end is not buffered yet.
  const auto skip_text = [&]() -> bool {
    if (at + 4 > buffer_.size()) return false;
    const std::int64_t n = le(buffer_, at, 4);
    if (n < 0 || n > 1 << 20) return false;
    at += 4 + static_cast<std::size_t>(n);
    return at <= buffer_.size();
  };
  if (!skip_text()) return std::nullopt;
  at += 9;
  if (!skip_text() || !skip_text()) return std::nullopt;
  // With three empty texts this is 85 + 4 + 9 + 4 + 4 = 106 bytes.
  return at;
}

std::optional<RelayFrame> RelayStreamReader::next() {
  if (failure_ || buffer_.size() < 4) return std::nullopt;
  RelayFrame frame;
  std::size_t size = 0;
  if (starts(buffer_, {0x00, 0x00, 0x01, 0x04})) {
    frame.kind = RelayFrameKind::kAnnouncement;
    size = 53;
  } else if (starts(buffer_, {0x3A, 0x00, 0x00, 0x00})) {
    frame.kind = RelayFrameKind::kHelloAck;
    const auto hello = hello_size();
    if (!hello) return std::nullopt;
    size = *hello;
  } else if (starts(buffer_, {0x11, 0x10, 0x00, 0x00})) {
    frame.kind = RelayFrameKind::kDirectory;
    size = 283;
  } else if (starts(buffer_, {0x00, 0x10, 0x00, 0x00})) {
    frame.kind = RelayFrameKind::kEmptyAck;
    size = 63;
  } else {
    if (buffer_.size() < kHeaderSize) return std::nullopt;
    const std::int64_t length = le(buffer_, 59, 4);
    // Refused at once, rather than buffering towards a size above 16 MiB.
    if (length < 0 || length > (1 << 24)) {
      failure_ = "a command with length " + std::to_string(length);
      return std::nullopt;
    }
    frame.kind = RelayFrameKind::kCommand;
    frame.command_kind = buffer_[0];
    // A body length of 16 gives a frame of 79 bytes.
    size = kHeaderSize + static_cast<std::size_t>(length);
  }
  if (buffer_.size() < size) return std::nullopt;
  frame.bytes.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
  if (frame.kind == RelayFrameKind::kCommand &&
      (frame.command_kind == 0x21 || frame.command_kind == 0x56) && !read_query(frame)) {
    // The frame is already cut out and is still returned, with the fields read so far; the failure
    // stops the calls after this one.
    failure_ = "a query command whose body does not read";
  }
  if (frame.kind == RelayFrameKind::kCommand) read_fixed_body(frame);
  return frame;
}

}  // namespace pacenet::tools
