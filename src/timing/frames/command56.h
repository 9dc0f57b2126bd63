#pragma once
// Command56: a query command with a frame kind of its own (kind 0x56, flags 0x00, trailer
// 00 00 00 00 02 05); its reply is a result table of no class of its own
// (QueryCommandClass::kGeneric). Body as ParameterCommand lays it out, named "query.generic",
// with one parameter: request.id, the request id as decimal text.
//
// Thread-safety: as ParameterCommand.

#include <cstdint>
#include <string_view>

#include "timing/frames/parameter_command.h"

namespace pacenet::timing {

class Command56 final : public ParameterCommand {
 public:
  static constexpr OutgoingFrameHeader kHeader{0x56, 0x00, OutgoingFrameHeader::kCommand56Trailer};
  static constexpr std::string_view kMessageName = "Command56";
  static constexpr std::string_view kCommandName = "query.generic";

  // Throws CommandEncodingException as ParameterCommand does.
  Command56(const CommandContext& context, std::int64_t request_id, bool expects_reply);

  std::string_view message_name() const override { return kMessageName; }
  std::string_view command_name() const override { return kCommandName; }
  QueryCommandClass query_class() const override { return QueryCommandClass::kGeneric; }

 protected:
  void add_parameters(ParameterList& list) const override;
  const OutgoingFrameHeader& header() const override { return kHeader; }
};

}  // namespace pacenet::timing
