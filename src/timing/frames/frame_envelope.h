#pragma once
// FrameEnvelope: the rule by which every length-framed parser finds its frame in the accumulated
// bytes and cuts it out. A frame is a 63-byte header, whose first bytes are the parser's address
// block and whose bytes 59..62 hold the payload length L (signed 32-bit, little-endian), then L
// payload bytes.
//
// Found at S (the first occurrence of the block): fewer than 63 bytes from S, or fewer than L
// after the header, is no frame yet, and nothing is consumed. A complete frame is decoded from
// a view of exactly its 63 + L bytes, so no layout can read into the next frame, and then the
// bytes [S, S + 63 + L) are removed, whether decoding succeeded or threw; the bytes in front of
// S and behind the frame stay in order. A negative L, or one larger than the decoder ever
// buffers, can never complete: its 63 header bytes are removed and FrameFormatException
// (kBadLength) is thrown, so the stream does not wedge on it.
//
// Stateless; the BlockSearch and the accumulator passed in belong to the calling thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "timing/bytes/byte_accumulator.h"
#include "timing/bytes/byte_buffer.h"
#include "timing/frames/block_search.h"
#include "timing/frames/frame_format_exception.h"

namespace pacenet::timing {

struct FrameMatch {
  enum class State { kAbsent, kIncomplete, kComplete, kBadLength };

  State state = State::kAbsent;
  std::uint8_t frame_type = 0;
  std::size_t start = 0;          // index of the address block; set unless kAbsent
  std::int32_t length_field = 0;  // L as read; set for kComplete and kBadLength

  // Found something that decides the parse: a whole frame, or one that can never be whole.
  bool decides() const { return state == State::kComplete || state == State::kBadLength; }
};

class FrameEnvelope final {
 public:
  FrameEnvelope() = delete;

  static constexpr std::size_t kHeaderSize = 63;
  static constexpr std::size_t kLengthOffset = 59;
  static constexpr std::size_t kVersionOffset = 30;
  // The decoder empties an accumulator that grows beyond this, so no longer payload can arrive.
  static constexpr std::int64_t kMaxPayloadLength = 52'428'800;

  // The first occurrence of search's block and how complete the frame there is.
  static FrameMatch locate(const ByteAccumulator& accumulator, BlockSearch& search);
  // Several blocks, tried in order; the first whose block occurs anywhere is taken, complete or
  // not, and later blocks are looked for only when it does not occur.
  static FrameMatch locate_first_present(const ByteAccumulator& accumulator,
                                         std::span<BlockSearch> searches);
  // Several blocks, tried in order; the first that gives a complete (or never completable) frame
  // is taken, so an incomplete frame of an earlier block does not hold back a later one.
  static FrameMatch locate_first_complete(const ByteAccumulator& accumulator,
                                          std::span<BlockSearch> searches);

  // Applies the rule above to `match`. `decode` gets the frame's 63 + L bytes and returns the
  // message; its result is returned. BufferUnderflowException escaping `decode` becomes
  // FrameFormatException (kShortPayload). Other exceptions pass through after the cut.
  template <class Decode>
  static auto take(ByteAccumulator& accumulator, const FrameMatch& match, Decode&& decode)
      -> std::optional<std::invoke_result_t<Decode, std::span<const std::uint8_t>>>;

  // Reads a frame's message with `decode`, as take() does once the frame is found:
  // BufferUnderflowException becomes FrameFormatException (kShortPayload).
  template <class Decode>
  static auto read(std::span<const std::uint8_t> frame, Decode&& decode)
      -> std::invoke_result_t<Decode, std::span<const std::uint8_t>>;

  // locate() and take() for a parser of one block, as a `Result` (the decoded message converts to
  // it). None while the parser has no block yet, that is before its local identity is set.
  template <class Result, class Decode>
  static std::optional<Result> take_single(ByteAccumulator& accumulator,
                                           std::optional<BlockSearch>& search, Decode&& decode);

 private:
  [[noreturn]] static void cut_bad_length(ByteAccumulator& accumulator, const FrameMatch& match);
};

template <class Decode>
auto FrameEnvelope::take(ByteAccumulator& accumulator, const FrameMatch& match, Decode&& decode)
    -> std::optional<std::invoke_result_t<Decode, std::span<const std::uint8_t>>> {
  if (!match.decides()) return std::nullopt;
  if (match.state == FrameMatch::State::kBadLength) cut_bad_length(accumulator, match);
  const std::size_t end = match.start + kHeaderSize + static_cast<std::size_t>(match.length_field);
  const auto frame = accumulator.view().subspan(match.start, end - match.start);
  try {
    auto message = read(frame, std::forward<Decode>(decode));
    accumulator.remove_byte_range(match.start, end);
    return message;
  } catch (...) {
    accumulator.remove_byte_range(match.start, end);
    throw;
  }
}

template <class Decode>
auto FrameEnvelope::read(std::span<const std::uint8_t> frame, Decode&& decode)
    -> std::invoke_result_t<Decode, std::span<const std::uint8_t>> {
  try {
    return std::forward<Decode>(decode)(frame);
  } catch (const BufferUnderflowException& e) {
    throw FrameFormatException(frame[0], FrameFault::kShortPayload, kHeaderSize, e.what());
  }
}

template <class Result, class Decode>
std::optional<Result> FrameEnvelope::take_single(ByteAccumulator& accumulator,
                                                 std::optional<BlockSearch>& search,
                                                 Decode&& decode) {
  if (!search) return std::nullopt;
  auto message = take(accumulator, locate(accumulator, *search), std::forward<Decode>(decode));
  if (!message) return std::nullopt;
  return Result(std::move(*message));
}

}  // namespace pacenet::timing
