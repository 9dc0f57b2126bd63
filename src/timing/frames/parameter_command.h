#pragma once
// ParameterCommand: the query commands, whose reply is a result table that names them by their
// sequence number. A class derived from it adds only its command name, the entries of its
// parameter map and, where it has one, a further value. The frame (kind 0x21, flags 0x80, trailer
// 00 00 67 61 00 04; header in outgoing_frame_header.h) carries this body:
//
//   text   command name
//   int32  sequence number
//   int32  entry count n
//   n x    text key; text value        (ascending key order)
//
// Numbers are little-endian; a text is an int32 byte count and its bytes in the link charset;
// numbers in the map are decimal texts ("-" for a negative one). Entries that carry the time are
// read from the clock each time the body is built, so they tell the time of encoding.
//
// The request id, the expects-reply flag and the reply kind stay with the command and are not
// written. A fake device decodes these frames by the same layout.
//
// Thread-safety: safe for concurrent access; set_reply_kind() may race with readers.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "timing/frames/ascii_text_form.h"
#include "timing/frames/command_context.h"
#include "timing/frames/outgoing_frame_header.h"
#include "timing/frames/parameter_list.h"
#include "timing/frames/result_definition_slot.h"
#include "timing/frames/tracked_message.h"

namespace pacenet::timing {

class ParameterCommand : public TrackedMessage {
 public:
  static constexpr OutgoingFrameHeader kHeader{0x21, 0x80, OutgoingFrameHeader::kQueryTrailer};
  // Keys shared by several commands.
  static constexpr std::string_view kRequestIdKey = "request.id";
  static constexpr std::string_view kTimeKey = "time.ns";

  ParameterCommand(const ParameterCommand&) = delete;
  ParameterCommand& operator=(const ParameterCommand&) = delete;

  std::vector<std::uint8_t> encode() const final;
  std::int64_t request_id() const final { return request_id_; }
  std::int32_t sequence_number() const final { return sequence_number_; }
  std::optional<std::int32_t> result_parameter() const override { return std::nullopt; }
  ResultDefinitionSlot& definition_slot() const final { return definition_slot_; }

  // The first field of the body, a fixed text of the class.
  virtual std::string_view command_name() const = 0;
  // The parameter map as the body would carry it now.
  ParameterList parameters() const;
  std::string sequence_text() const { return std::to_string(sequence_number_); }

  // Whether the send operation's caller waits for the reply (its flag argument).
  bool expects_reply() const { return expects_reply_; }
  // A value the caller may attach after construction, 0 until then.
  std::int32_t reply_kind() const { return reply_kind_.load(std::memory_order_relaxed); }
  void set_reply_kind(std::int32_t kind) { reply_kind_.store(kind, std::memory_order_relaxed); }

  const OutgoingAddress& address() const { return address_; }

 protected:
  // Throws CommandEncodingException (naming `message_name`) when the context has no clock or
  // its charset cannot write the command's texts.
  ParameterCommand(std::string_view message_name, const CommandContext& context,
                   std::int64_t request_id, bool expects_reply);

  virtual void add_parameters(ParameterList& list) const = 0;
  // The header; Command56 has its own.
  virtual const OutgoingFrameHeader& header() const { return kHeader; }

  // The clock's milliseconds times 1,000,000 (nanoseconds), saturated at the int64 range.
  std::int64_t time_parameter() const;

 private:
  OutgoingAddress address_;
  std::int32_t sequence_number_;
  std::int64_t request_id_;
  bool expects_reply_;
  AsciiTextForm text_form_;
  const runtime::Clock& clock_;
  std::atomic<std::int32_t> reply_kind_{0};
  mutable ResultDefinitionSlot definition_slot_;
};

}  // namespace pacenet::timing
