#pragma once
// FetchCommandD: the query command whose result rows become the records of
// QueryCommandClass::kFetchD. Body as ParameterCommand lays it out, named "fetch.d", with three
// parameters: request.id (the request id as decimal text), scope (the fixed text "all") and
// time.ns (the clock's milliseconds times 1,000,000 when the command is encoded).
//
// Thread-safety: as ParameterCommand.

#include <cstdint>
#include <string_view>

#include "timing/frames/parameter_command.h"

namespace pacenet::timing {

class FetchCommandD final : public ParameterCommand {
 public:
  static constexpr std::string_view kMessageName = "FetchCommandD";
  static constexpr std::string_view kCommandName = "fetch.d";
  static constexpr std::string_view kScopeKey = "scope";
  static constexpr std::string_view kScope = "all";

  // Throws CommandEncodingException as ParameterCommand does.
  FetchCommandD(const CommandContext& context, std::int64_t request_id, bool expects_reply);

  std::string_view message_name() const override { return kMessageName; }
  std::string_view command_name() const override { return kCommandName; }
  QueryCommandClass query_class() const override { return QueryCommandClass::kFetchD; }

 protected:
  void add_parameters(ParameterList& list) const override;
};

}  // namespace pacenet::timing
