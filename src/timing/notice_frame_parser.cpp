#include "timing/notice_frame_parser.h"

namespace pacenet::timing {

void NoticeFrameParser::set_local_identity(const LocalIdentity& identity) {
  searches_.emplace(std::array<BlockSearch, 2>{
      BlockSearch(AddressBlock(0x00, 0x10, AddressBlock::kNoTag, identity)),
      BlockSearch(AddressBlock(0x08, 0x02, AddressBlock::kRelayTag, identity)),
  });
}

std::optional<IncomingMessage> NoticeFrameParser::parse(ByteAccumulator& accumulator) {
  if (!searches_) return std::nullopt;
  if (const auto start = (*searches_)[0].find(accumulator)) {
    if (accumulator.size() - *start < kShortFrameSize) return std::nullopt;
    accumulator.remove_prefix(*start + kShortFrameSize);
    return ShortNoticeMessage{};
  }
  if (const auto start = (*searches_)[1].find(accumulator)) {
    if (accumulator.size() - *start < kLongFrameSize) return std::nullopt;
    accumulator.remove_prefix(*start + kLongFrameSize);
    return LongNoticeMessage{};
  }
  return std::nullopt;
}

}  // namespace pacenet::timing
