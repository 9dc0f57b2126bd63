#include "timing/frames/notice_frame_parser.h"

namespace pacenet::timing {

void NoticeFrameParser::set_local_identity(const LocalIdentity& identity) {
  searches_.emplace(std::array<BlockSearch, 2>{
      BlockSearch(AddressBlock(0x00, 0x10, AddressBlock::kNoTag, identity)),
      BlockSearch(AddressBlock(0x08, 0x02, AddressBlock::kRelayTag, identity)),
  });
}

std::optional<IncomingMessage> NoticeFrameParser::parse(ByteAccumulator& accumulator) {
  if (!searches_) return std::nullopt;
  // The notice that arrived first; a long one ahead of a short one must not be dropped with the
  // bytes in front of the short one.
  const auto short_at = (*searches_)[0].find(accumulator);
  const auto long_at = (*searches_)[1].find(accumulator);
  if (!short_at && !long_at) return std::nullopt;
  const bool is_short = short_at && (!long_at || *short_at < *long_at);
  const std::size_t start = is_short ? *short_at : *long_at;
  const std::size_t size = is_short ? kShortFrameSize : kLongFrameSize;
  if (accumulator.size() - start < size) return std::nullopt;
  accumulator.remove_prefix(start + size);
  if (is_short) return ShortNoticeMessage{};
  return LongNoticeMessage{};
}

IncomingMessage NoticeFrameParser::read_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() == kShortFrameSize) return ShortNoticeMessage{};
  return LongNoticeMessage{};
}

}  // namespace pacenet::timing
