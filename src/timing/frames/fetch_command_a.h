#pragma once
// FetchCommandA: the query command whose result rows become the records of
// QueryCommandClass::kFetchA. Body as ParameterCommand lays it out, named "fetch.a", with one
// parameter: request.id, the request id as decimal text.
//
// Thread-safety: as ParameterCommand.

#include <cstdint>
#include <string_view>

#include "timing/frames/parameter_command.h"

namespace pacenet::timing {

class FetchCommandA final : public ParameterCommand {
 public:
  static constexpr std::string_view kMessageName = "FetchCommandA";
  static constexpr std::string_view kCommandName = "fetch.a";

  // Throws CommandEncodingException as ParameterCommand does.
  FetchCommandA(const CommandContext& context, std::int64_t request_id, bool expects_reply);

  std::string_view message_name() const override { return kMessageName; }
  std::string_view command_name() const override { return kCommandName; }
  QueryCommandClass query_class() const override { return QueryCommandClass::kFetchA; }

 protected:
  void add_parameters(ParameterList& list) const override;
};

}  // namespace pacenet::timing
