#pragma once
// SentMessage: what the reply parsers read from a request that the relay sent, found again in
// the decoder's map of sent messages when a reply names it. Every outgoing command that expects
// a reply implements it; the map keys it by the decimal text of sequence_number().
//
// A result table answers a query command in two steps: a definition frame, whose definition the
// parser stores in definition_slot(), then rows frames, decoded against that stored definition
// and collected in the result class that query_class() selects.
//
// Thread-safety: implementations must be safe for concurrent access. A message is built on one
// thread, encoded on the writer thread and looked up on the reader thread; apart from the slot
// its values never change after construction.

#include <cstdint>
#include <optional>

#include "timing/frames/result_definition_slot.h"
#include "timing/model/query_command_class.h"

namespace pacenet::timing {

class SentMessage {
 public:
  virtual ~SentMessage() = default;

  // The number the request went out with; replies name it, and the map's key is its decimal
  // text.
  virtual std::int32_t sequence_number() const = 0;
  // The 64-bit request id of the operation that sent it (0 where it takes none).
  virtual std::int64_t request_id() const = 0;
  // kNotQuery for a message that no result table can answer.
  virtual QueryCommandClass query_class() const = 0;
  // The one command parameter that a result copies from its command (the 32-bit value of
  // kFetchC); none for every other command.
  virtual std::optional<std::int32_t> result_parameter() const = 0;
  // The table definition of this command's reply. The slot belongs to the message and lives as
  // long as it; the parsers write it although they hold the message as const.
  virtual ResultDefinitionSlot& definition_slot() const = 0;
};

}  // namespace pacenet::timing
