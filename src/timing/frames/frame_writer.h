#pragma once
// FrameWriter: writes the fields of one outgoing frame in place, into bytes that were sized for
// the whole frame beforehand, so that a frame costs one allocation. Numbers are little-endian,
// like every number on the link; a text is an int32 byte count and then its bytes.
//
// A message works out its frame's size, then calls build(), whose bytes start zeroed (skip()
// leaves zeros). Writing past the end is a fault of the message's size computation and throws
// std::logic_error rather than write out of bounds.
//
// Thread-safety: one thread at a time; the bytes must outlive the writer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "timing/frames/ascii_text_form.h"

namespace pacenet::timing {

class FrameWriter {
 public:
  static constexpr std::size_t kLengthSize = 4;

  // A zeroed frame of exactly `size` bytes, filled by `fill(FrameWriter&)`. Throws
  // std::logic_error when `fill` does not write exactly `size` bytes.
  template <class Fill>
  static std::vector<std::uint8_t> build(std::size_t size, Fill&& fill);

  // Bytes of a text field whose text takes `encoded_size` bytes.
  static constexpr std::size_t text_size(std::size_t encoded_size) {
    return kLengthSize + encoded_size;
  }

  explicit FrameWriter(std::span<std::uint8_t> out) : out_(out) {}

  FrameWriter& u8(std::uint8_t value) {
    *take(1) = value;
    return *this;
  }
  FrameWriter& u16(std::uint16_t value) { return little_endian(value, 2); }
  FrameWriter& i32(std::int32_t value) {
    return little_endian(static_cast<std::uint32_t>(value), 4);
  }
  FrameWriter& i64(std::int64_t value) {
    return little_endian(static_cast<std::uint64_t>(value), 8);
  }
  FrameWriter& bytes(std::span<const std::uint8_t> value) {
    if (!value.empty()) std::memcpy(take(value.size()), value.data(), value.size());
    return *this;
  }
  // Steps over `count` bytes, which stay zero.
  FrameWriter& skip(std::size_t count) {
    take(count);
    return *this;
  }
  // The text's bytes alone. REQUIRES: AsciiTextForm::is_portable(value).
  FrameWriter& ascii(const AsciiTextForm& form, std::string_view value) {
    form.write(value, take(form.size(value)));
    return *this;
  }
  // int32 byte count, then the bytes. REQUIRES: AsciiTextForm::is_portable(value).
  FrameWriter& ascii_text(const AsciiTextForm& form, std::string_view value) {
    i32(static_cast<std::int32_t>(form.size(value)));
    return ascii(form, value);
  }
  // int32 byte count, then `encoded` (a text already in the link charset).
  FrameWriter& text(std::span<const std::uint8_t> encoded);

  std::size_t position() const { return position_; }

 private:
  std::uint8_t* take(std::size_t count) {
    if (count > out_.size() - position_) throw std::logic_error("field beyond the frame's size");
    std::uint8_t* at = out_.data() + position_;
    position_ += count;
    return at;
  }
  FrameWriter& little_endian(std::uint64_t value, std::size_t width) {
    std::uint8_t* at = take(width);
    for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
  }

  std::span<std::uint8_t> out_;
  std::size_t position_ = 0;
};

template <class Fill>
std::vector<std::uint8_t> FrameWriter::build(std::size_t size, Fill&& fill) {
  std::vector<std::uint8_t> frame(size);
  FrameWriter writer(frame);
  std::forward<Fill>(fill)(writer);
  if (writer.position() != size) throw std::logic_error("frame filled short of its size");
  return frame;
}

}  // namespace pacenet::timing
