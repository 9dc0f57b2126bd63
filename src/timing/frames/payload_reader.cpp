#include "timing/frames/payload_reader.h"

#include <string>

namespace pacenet::timing {

std::string PayloadReader::read_text() {
  std::string text;
  read_text_to(text);
  return text;
}

void PayloadReader::read_text_to(std::string& text) {
  const std::int32_t length = read_text_length();  // its bytes are all there
  if (length <= 0) {
    text.clear();
    return;
  }
  const auto size = static_cast<std::size_t>(length);
  charset_.decode_to(bytes_.subspan(position_, size), text);
  position_ += size;
}

void PayloadReader::skip_text() {
  const std::int32_t length = read_text_length();
  if (length > 0) position_ += static_cast<std::size_t>(length);
}

void PayloadReader::short_text(std::int32_t length) {
  position_ -= 4;
  fail(FrameFault::kShortPayload, "text of " + std::to_string(length) + " bytes, " +
                                      std::to_string(remaining() - 4) + " remain");
}

std::string PayloadReader::read_text_bytes(std::int64_t length) {
  if (length <= 0) return {};
  const auto size = static_cast<std::uint64_t>(length);
  if (size > remaining()) {
    fail(FrameFault::kShortPayload,
         "text of " + std::to_string(size) + " bytes, " + std::to_string(remaining()) + " remain");
  }
  std::string text = charset_.decode(bytes_.subspan(position_, size));
  position_ += size;
  return text;
}

std::span<const std::uint8_t> PayloadReader::read_bytes(std::size_t count) {
  require(count, "bytes");
  const auto bytes = bytes_.subspan(position_, count);
  position_ += count;
  return bytes;
}

void PayloadReader::bad_count(std::int32_t count, std::size_t min_element_size) {
  position_ -= 4;
  const auto need = static_cast<std::uint64_t>(count) * min_element_size;
  fail(FrameFault::kBadCount, "count " + std::to_string(count) + " needs at least " +
                                  std::to_string(need) + " bytes, " +
                                  std::to_string(remaining() - 4) + " remain");
}

void PayloadReader::fail(FrameFault fault, const std::string& detail) const {
  throw FrameFormatException(frame_type_, fault, frame_offset(), detail);
}

void PayloadReader::short_of(std::size_t width, const char* what) const {
  fail(FrameFault::kShortPayload, std::string(what) + " needs " + std::to_string(width) +
                                      " bytes, " + std::to_string(remaining()) + " remain");
}

}  // namespace pacenet::timing
