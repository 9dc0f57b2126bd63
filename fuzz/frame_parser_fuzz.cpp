// Feeds arbitrary bytes to every frame parser, in the decoder's order, the way the decoder will:
// the bytes arrive in two reads and after each one the parsers are asked until none makes
// progress. Besides the sanitizers it checks the parsers' contract: a parser that returns none
// consumed nothing; one that returns a message or throws FrameFormatException consumed
// something; and once no parser makes progress, new parsers shown the rest find nothing either
// (the remembered block searches missed no frame). Any other exception escapes and counts as a
// crash.
//
// Input: byte 0 chooses the mode and byte 1 where the input is split into the two reads. With
// bit 0 of byte 0 set, byte 2 picks one of the address blocks and the block is put in front of
// the rest, so the fuzzer spends its time in the payload layouts.

#include <Poco/Logger.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "timing/frames/beacon_frame_parser.h"
#include "timing/frames/detail_list_parser.h"
#include "timing/frames/frame_format_exception.h"
#include "timing/frames/notice_frame_parser.h"
#include "timing/frames/record_list_parser.h"
#include "timing/frames/record_update_parser.h"
#include "timing/frames/result_definition_parser.h"
#include "timing/frames/result_rows_parser.h"
#include "timing/frames/sent_message_lookup.h"
#include "timing/frames/value_list_parser.h"

namespace {

using namespace pacenet::timing;

constexpr std::array<std::uint8_t, 4> kSessionId{0xC0, 0xFF, 0xEE, 0x01};
constexpr std::array<std::uint8_t, 6> kMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

struct BlockStart {
  std::uint8_t type, flags, tag0, tag1;
  bool source_tag;
};

constexpr BlockStart kBlocks[] = {
    {0x03, 0x00, 0x38, 0x00, false}, {0x21, 0x80, 0x38, 0x00, false},
    {0x24, 0x80, 0x38, 0x00, false}, {0x25, 0x80, 0x38, 0x00, false},
    {0x26, 0x80, 0x38, 0x00, false}, {0x27, 0x80, 0x38, 0x00, false},
    {0x3B, 0x00, 0x00, 0x00, false}, {0x00, 0x80, 0x38, 0x00, false},
    {0x51, 0x00, 0x38, 0x00, true},  {0x52, 0x00, 0x38, 0x00, true},
    {0x53, 0x00, 0x38, 0x00, false}, {0x56, 0x00, 0x38, 0x00, false},
    {0x00, 0x10, 0x00, 0x00, false}, {0x08, 0x02, 0x38, 0x00, false},
};

class FuzzSentMessage final : public SentMessage {
 public:
  FuzzSentMessage(std::int32_t sequence, QueryCommandClass query_class)
      : sequence_(sequence), query_class_(query_class) {}
  std::int32_t sequence_number() const override { return sequence_; }
  std::int64_t request_id() const override { return sequence_ * 10LL; }
  QueryCommandClass query_class() const override { return query_class_; }
  std::optional<std::int32_t> result_parameter() const override {
    if (query_class_ != QueryCommandClass::kFetchC) return std::nullopt;
    return sequence_;
  }
  ResultDefinitionSlot& definition_slot() const override { return slot_; }

 private:
  std::int32_t sequence_;
  QueryCommandClass query_class_;
  mutable ResultDefinitionSlot slot_;
};

// Every number whose remainder by 4 is 0 was never sent, 1 is no query; the others are queries
// of a class chosen by the number. One message per key, so definitions reach the rows.
class FuzzSentMessages final : public SentMessageLookup {
 public:
  std::shared_ptr<const SentMessage> find_sent_message(const std::string& key) const override {
    const long long number = std::stoll(key);  // the parsers only ask decimal int32 texts
    const long long rest = ((number % 4) + 4) % 4;
    if (rest == 0) return nullptr;
    auto& message = messages_[key];
    if (!message) {
      const auto query_class = rest == 1
                                   ? QueryCommandClass::kNotQuery
                                   : static_cast<QueryCommandClass>(1 + ((number % 6) + 6) % 6);
      message = std::make_shared<FuzzSentMessage>(static_cast<std::int32_t>(number), query_class);
    }
    return message;
  }

 private:
  mutable std::map<std::string, std::shared_ptr<FuzzSentMessage>> messages_;
};

// Every parser of the decoder, with the inputs they take.
struct ParserSet {
  ParserSet(const Charset& charset, const LocalIdentity& identity)
      : status(charset, LinkKind::kFirstKind, clock),
        definitions(charset, sent),
        rows(charset, sent),
        value_lists(charset),
        record_lists(charset),
        updates(charset),
        details(charset) {
    for (auto* parser : chain) parser->set_local_identity(identity);
    notices.set_local_identity(identity);
  }

  FuzzSentMessages sent;
  pacenet::runtime::ManualClock clock;
  BeaconFrameParser status;
  ResultDefinitionParser definitions;
  ResultRowsParser rows;
  ValueListParser value_lists;
  RecordListParser record_lists;
  RecordUpdateParser updates;
  DetailListParser details;
  NoticeFrameParser notices;
  FrameParser* const chain[7] = {&status,       &definitions, &rows,   &value_lists,
                                 &record_lists, &updates,     &details};
};

// Asks `parser` once and checks the contract. Returns whether it made progress.
bool offer(FrameParser& parser, ByteAccumulator& accumulator) {
  const std::size_t before = accumulator.size();
  try {
    const auto message = parser.parse(accumulator);
    if (!message) {
      if (accumulator.size() != before) __builtin_trap();  // none, yet bytes went
      return false;
    }
  } catch (const FrameFormatException&) {
    // reported by the decoder; the frame must be gone
  }
  if (accumulator.size() >= before) __builtin_trap();  // a frame taken without a cut
  return true;
}

// One decode: the chain in order, the late parser when none of it found anything.
bool decode_once(ParserSet& parsers, ByteAccumulator& accumulator) {
  for (auto* parser : parsers.chain) {
    if (offer(*parser, accumulator)) return true;
  }
  return offer(parsers.notices, accumulator);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Poco::Logger::setLevel("", 0);  // silence every logger, now and later ones made below root
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t split = data[1];
  std::vector<std::uint8_t> bytes;
  std::span<const std::uint8_t> rest(data + 2, size - 2);
  if ((mode & 1) != 0 && !rest.empty()) {
    const auto& block = kBlocks[rest[0] % std::size(kBlocks)];
    bytes = {block.type, block.flags, block.tag0, block.tag1};
    bytes.insert(bytes.end(), kSessionId.begin(), kSessionId.end());
    bytes.insert(bytes.end(), kMac.begin(), kMac.end());
    if (block.source_tag) bytes.insert(bytes.end(), {0x00, 0x00, 0x05, 0x00});
    rest = rest.subspan(1);
  }
  bytes.insert(bytes.end(), rest.begin(), rest.end());

  LocalIdentity identity;
  identity.session_id = kSessionId;
  identity.mac = kMac;
  const Charset charset = (mode & 2) != 0 ? Charset::iso_8859_1() : Charset::utf8();
  ParserSet parsers(charset, identity);

  ByteAccumulator accumulator;
  const std::size_t cut = bytes.empty() ? 0 : split % (bytes.size() + 1);
  accumulator.write(std::span(bytes).first(cut));
  while (decode_once(parsers, accumulator)) {
  }
  accumulator.write(std::span(bytes).subspan(cut));
  while (decode_once(parsers, accumulator)) {
  }

  // Parsers that remember their searches must agree with new ones that look at the rest afresh:
  // a frame they still find is one the remembered search missed.
  ByteAccumulator left;
  left.write(accumulator.view());
  ParserSet fresh(charset, identity);
  if (decode_once(fresh, left)) __builtin_trap();
  return 0;
}
