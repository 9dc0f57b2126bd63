#pragma once
// TimingStreamDecoder: the codec of one link session. The reader thread calls read(), which
// appends what the connection delivers to an accumulator and hands back one message at a time;
// the writer thread calls write(), which encodes one outgoing message and remembers the requests
// that replies will name.
//
// What the accumulated bytes are offered to first depends on the protocol mode (protocol_mode.h):
// - general: the frame parsers in a fixed order, and the first that returns a message wins:
//   status (0x03), table definition (0x21), table rows (0x24..0x27), value list (0x3B), record
//   list (0x00), record update (0x51/0x52), detail list (0x53/0x56).
// - header: ProtocolModeParser's header parse. Whole frames addressed to this link in front of
//   the header are dropped (a warning with their count), since the header counts only at the
//   front.
// - marker: ProtocolModeParser's marker parse.
// In every mode, when that finds nothing the notice parser is asked, and when it finds nothing
// either the decoder resynchronises: bytes up to and including kResyncMarker and the one byte
// after it are dropped and a LinkErrorEvent (kResyncCode, no error) is returned. Without a
// marker every byte stays.
//
// After each read from the connection the decoder decodes everything the buffer now allows, in
// the chain's order (so which frames are decoded, which bytes are dropped and how a definition
// reaches its rows stay those of the chain), and then hands the messages out in the order in
// which their frames arrived: the device counts its acknowledgements in that order. Failures
// take their frame's place among the messages. Messages of one read come out one per call
// without reading the connection again (pending()). An accumulator above max_buffered_bytes after
// the first decode of a read is emptied (a warning); a message decoded by that decode is still
// returned.
//
// Cost: a read that brought at least half of the buffered bytes is worked out in one pass over
// them (BurstPlan: one memmem scan for the address all frames share, the chain's rules played on
// the frames found, one compaction), and its frames are read as they are handed out; where the
// plan cannot be sure of the chain's result it leaves the read to the chain. The chain's parsers
// search incrementally (BlockSearch, PatternSearch), so a frame that arrives in many pieces costs
// no more than its bytes either.
//
// Failures of read(): LinkIoException from the input as it comes (kEndOfStream when the peer has
// closed); LinkStreamException when a frame was found but could not be read or cut, after the
// frame (or its header) has left the accumulator.
//
// Thread-safety: read() on one thread (the reader), write() on one other thread (the writer);
// they share only the sent-message map (locked) and the charset. set_protocol_mode() and
// set_local_identity() are safe from any thread; the reader takes them up at its next decode.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "timing/bytes/byte_accumulator.h"
#include "timing/bytes/byte_position_map.h"
#include "timing/bytes/charset.h"
#include "timing/bytes/pattern_search.h"
#include "timing/decode/burst_plan.h"
#include "timing/decode/link_codec.h"
#include "timing/decode/protocol_mode.h"
#include "timing/decode/protocol_mode_parser.h"
#include "timing/decode/sent_message_cache.h"
#include "timing/decode/traffic_logger.h"
#include "timing/frames/beacon_frame_parser.h"
#include "timing/frames/detail_list_parser.h"
#include "timing/frames/frame_classifier.h"
#include "timing/frames/notice_frame_parser.h"
#include "timing/frames/record_list_parser.h"
#include "timing/frames/record_update_parser.h"
#include "timing/frames/result_definition_parser.h"
#include "timing/frames/result_rows_parser.h"
#include "timing/frames/value_list_parser.h"
#include "timing/model/link_kind.h"
#include "timing/model/local_identity.h"

namespace Poco {
class Logger;
}

namespace pacenet::timing {

struct TimingStreamDecoderSettings {
  // Most bytes taken from the connection in one read. The buffer is allocated at the first read,
  // not filled (only what the socket writes becomes resident), and given back when the
  // connection ends.
  std::size_t read_buffer_size = 5'242'880;
  // The charset of texts and markers; none: the codec charset current when the decoder is made.
  std::optional<Charset> charset{};
  // More undecoded bytes than this are thrown away.
  std::size_t max_buffered_bytes = 52'428'800;
  std::size_t sent_message_capacity = SentMessageCache::kDefaultCapacity;
  // How long the ready marker may keep the decoder waiting after the header.
  runtime::Millis marker_timeout = ProtocolModeParser::kDefaultMarkerTimeout;
  // Hand the messages of one read out in the order their frames arrived. Off: in the order in
  // which the chain finds them (for comparisons).
  bool arrival_order = true;
  // Work a read that brought most of the buffered bytes out in one pass (BurstPlan) where the
  // chain would search and cut frame by frame; the results are the same. Off: the chain alone.
  bool plan_bursts = true;
};

class TimingStreamDecoder final : public LinkCodec {
 public:
  static constexpr std::string_view kLoggerName = "timing.decoder";
  static constexpr std::string_view kResyncMarker = "#RESYNC#";
  static constexpr std::string_view kResyncText = "link stream resynchronised";
  // Room for waiting messages kept for reuse once they are all handed out.
  static constexpr std::size_t kRetainedMessages = 4096;

  // `owner` is the kind of the link whose bytes this decoder reads (status frames report it).
  // The settings' charset (else the codec charset current now) is used for every text and
  // marker. Starts in the general mode.
  explicit TimingStreamDecoder(LinkKind owner, TimingStreamDecoderSettings settings = {},
                               runtime::Clock& clock = runtime::SystemClock::instance());
  TimingStreamDecoder(const TimingStreamDecoder&) = delete;
  TimingStreamDecoder& operator=(const TimingStreamDecoder&) = delete;

  std::optional<IncomingMessage> read(LinkInput& input) override;
  // Remembers the message when it is a request that replies name (a SentMessage), then writes
  // its encoded frame.
  void write(LinkOutput& output, const std::shared_ptr<const OutgoingMessage>& message) override;

  // The request stored under `key` (decimal sequence number), or nullptr.
  std::shared_ptr<const SentMessage> find_sent_message(const std::string& key) const;
  // Stores a request so that its replies can be decoded; returns whether the map is full.
  bool remember_sent_message(std::shared_ptr<const SentMessage> message);
  const SentMessageCache& sent_messages() const { return sent_messages_; }

  LinkKind owner() const { return owner_; }
  // Hands the parsers the identity that frames addressed to this link carry; until then no
  // frame parser finds anything (the handshake parsers need none).
  void set_local_identity(const LocalIdentity& identity);
  void set_protocol_mode(ProtocolMode mode);
  ProtocolMode protocol_mode() const { return mode_.load(); }
  const Charset& charset() const { return charset_; }

  // Gives the read buffer back (the next read makes a new one); messages of the last read not
  // handed out yet are dropped. Only while no read runs: once the reader has ended.
  void release_read_buffer();
  bool holds_read_buffer() const { return read_buffer_ != nullptr; }

  // Reader-thread views, for tests and logs. The buffered bytes are those left once the messages
  // of the last read have all been handed out.
  bool pending() const {
    return planning_ ? planned_next_ < burst_plan_->steps().size() : ready_head_ < ready_.size();
  }
  std::size_t buffered_bytes() const { return accumulator_.size(); }
  std::span<const std::uint8_t> buffered() const { return accumulator_.view(); }
  // Reads worked out in one pass (BurstPlan) rather than by the chain.
  std::size_t planned_reads() const { return planned_reads_; }

 private:
  // What one decode gave.
  struct Step {
    std::optional<IncomingMessage> message;
    std::exception_ptr failure;  // instead of a message
    bool consumed = false;       // whether the accumulator lost bytes
  };
  // A message or failure waiting to be handed out.
  struct Ready {
    std::size_t arrival = 0;  // where its frame began in the bytes of its read
    std::optional<IncomingMessage> message;
    std::exception_ptr failure;
  };

  void apply_identity();
  bool plan(std::span<const std::uint8_t> bytes, std::size_t appended, bool in_read_buffer);
  Ready read_planned(const PlannedStep& step);
  std::optional<IncomingMessage> hand_out_planned();
  void finish_plan();
  void decode_read();
  FrameParser& parser_for(FrameKind kind);
  static std::exception_ptr stream_failure(std::exception_ptr failure);
  IncomingMessage resync_event(std::size_t dropped);
  Step decode();
  std::optional<IncomingMessage> decode_mode_parsers();
  std::optional<IncomingMessage> decode_header();
  std::optional<IncomingMessage> decode_chain();
  std::optional<IncomingMessage> resynchronise();
  bool enforce_limit();
  std::optional<IncomingMessage> hand_out();

  Poco::Logger& logger_;
  TrafficLogger traffic_;
  const LinkKind owner_;
  const TimingStreamDecoderSettings settings_;
  const Charset charset_;
  std::atomic<ProtocolMode> mode_{ProtocolMode::kGeneral};
  SentMessageCache sent_messages_;

  std::mutex identity_mutex_;
  std::optional<LocalIdentity> new_identity_;  // guarded by identity_mutex_
  std::atomic<bool> identity_changed_{false};

  // The reader thread's alone from here on.
  std::unique_ptr<std::uint8_t[]> read_buffer_;  // while the connection lasts
  ByteAccumulator accumulator_;
  BeaconFrameParser status_parser_;
  ResultDefinitionParser definition_parser_;
  ResultRowsParser rows_parser_;
  ValueListParser value_list_parser_;
  RecordListParser record_list_parser_;
  RecordUpdateParser record_update_parser_;
  DetailListParser detail_list_parser_;
  NoticeFrameParser notice_parser_;
  ProtocolModeParser mode_parser_;
  PatternSearch resync_search_;
  std::optional<FrameClassifier> classifier_;  // once the identity is known
  std::optional<BurstPlan> burst_plan_;        // likewise
  BytePositionMap positions_;
  std::size_t planned_reads_ = 0;
  std::vector<Ready> ready_;  // handed out from ready_head_ on
  std::size_t ready_head_ = 0;
  // The read that burst_plan_ planned, while its messages are handed out: its bytes (in the read
  // buffer or the accumulator, untouched until then) and the next step in arrival order.
  std::span<const std::uint8_t> planned_bytes_;
  bool planned_in_read_buffer_ = false;
  std::size_t planned_next_ = 0;
  bool planning_ = false;  // ready_ then holds the plan's definitions, read ahead
};

}  // namespace pacenet::timing
