// Feeds arbitrary bytes to the whole stream decoder, split into two reads, three times over: as
// it runs, without its one-pass plan of a read, and in the chain's order. Besides the sanitizers
// it checks that the first two give the same messages, failures and leftover bytes in the same
// order, and that the chain gives each read the same messages in some order and leaves the same
// bytes. Any exception other than the decoder's stream failure escapes and counts as a crash.
//
// Input: byte 0 chooses the mode (bit 0: start by waiting for the handshake header) and byte 1
// where the rest is split into the two reads. The seeds of frame_parser_fuzz fit it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "timing/decode/link_input.h"
#include "timing/decode/link_io_exception.h"
#include "timing/decode/link_stream_exception.h"
#include "timing/decode/timing_stream_decoder.h"

namespace {

using namespace pacenet::timing;

constexpr std::array<std::uint8_t, 4> kSessionId{0xC0, 0xFF, 0xEE, 0x01};
constexpr std::array<std::uint8_t, 6> kMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

class ChunkInput final : public LinkInput {
 public:
  explicit ChunkInput(std::vector<std::span<const std::uint8_t>> chunks)
      : chunks_(chunks.begin(), chunks.end()) {}
  std::size_t read_some(std::span<std::uint8_t> buffer) override {
    if (chunks_.empty()) throw LinkIoException(LinkIoFault::kEndOfStream, "end of input");
    auto& chunk = chunks_.front();
    const std::size_t n = std::min(buffer.size(), chunk.size());
    std::copy_n(chunk.begin(), n, buffer.begin());
    chunk = chunk.subspan(n);
    if (chunk.empty()) chunks_.pop_front();
    return n;
  }
  std::size_t available() override { return chunks_.empty() ? 0 : chunks_.front().size(); }
  bool drained() const { return chunks_.empty(); }

 private:
  std::deque<std::span<const std::uint8_t>> chunks_;
};

std::string signature(const IncomingMessage& message) {
  std::string s = std::to_string(message.index());
  if (const auto* m = std::get_if<ValueListMessage>(&message)) {
    s += " " + std::to_string(m->record_id) + " " + std::to_string(m->items.size());
  } else if (const auto* m = std::get_if<RecordListMessage>(&message)) {
    s += " " + std::to_string(m->group_id) + " " + std::to_string(m->records.size());
  } else if (const auto* m = std::get_if<RecordUpdateMessage>(&message)) {
    s += " " + std::to_string(m->record_id) + " " + m->text;
  } else if (const auto* m = std::get_if<DetailListMessage>(&message)) {
    s += " " + std::to_string(m->record_number) + " " + std::to_string(m->entries.size());
  } else if (const auto* m = std::get_if<QueryResult>(&message)) {
    s += " " + std::to_string(m->request_id) + " " + std::to_string(m->rows.size());
  } else if (const auto* m = std::get_if<ResultDefinition>(&message)) {
    s += " " + std::to_string(m->command_number) + " " + std::to_string(m->columns.size());
  } else if (const auto* m = std::get_if<LinkErrorEvent>(&message)) {
    s += " " + std::to_string(m->code);
  } else if (const auto* m = std::get_if<StatusMessage>(&message)) {
    s += " " + std::to_string(m->system_properties.size());
  }
  return s;
}

struct Decoded {
  std::vector<std::vector<std::string>> reads;
  std::vector<std::uint8_t> left;
};

Decoded decode(TimingStreamDecoderSettings settings, bool header_first,
               const std::vector<std::span<const std::uint8_t>>& chunks) {
  pacenet::runtime::ManualClock clock;
  settings.read_buffer_size = 512;
  TimingStreamDecoder decoder(LinkKind::kSecondKind, settings, clock);
  LocalIdentity identity;
  identity.session_id = kSessionId;
  identity.mac = kMac;
  decoder.set_local_identity(identity);
  if (header_first) decoder.set_protocol_mode(ProtocolMode::kAwaitHeader);
  ChunkInput input(chunks);
  Decoded out;
  while (!input.drained() || decoder.pending()) {
    if (!decoder.pending()) out.reads.emplace_back();
    try {
      if (auto m = decoder.read(input)) out.reads.back().push_back(signature(*m));
    } catch (const LinkStreamException& e) {
      out.reads.back().push_back(std::string("failure ") + e.what());
    }
  }
  const auto left = decoder.buffered();
  out.left.assign(left.begin(), left.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool header_first = (data[0] & 1) != 0;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);
  const std::size_t cut = data[1] % (bytes.size() + 1);
  std::vector<std::span<const std::uint8_t>> chunks;
  if (cut > 0) chunks.push_back(bytes.first(cut));
  if (cut < bytes.size()) chunks.push_back(bytes.subspan(cut));

  const Decoded running = decode({}, header_first, chunks);
  const Decoded unplanned = decode({.plan_bursts = false}, header_first, chunks);
  const Decoded chain = decode({.arrival_order = false}, header_first, chunks);
  if (running.reads != unplanned.reads || running.left != unplanned.left) __builtin_trap();
  if (chain.left != unplanned.left || chain.reads.size() != unplanned.reads.size()) {
    __builtin_trap();
  }
  for (std::size_t r = 0; r < chain.reads.size(); ++r) {
    auto a = chain.reads[r];
    auto b = unplanned.reads[r];
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) __builtin_trap();
  }
  return 0;
}
