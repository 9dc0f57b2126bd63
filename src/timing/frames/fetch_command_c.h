#pragma once
// FetchCommandC: the query command whose result rows become the records of
// QueryCommandClass::kFetchC, for one 32-bit value (an entry number) that the result copies.
// Body as ParameterCommand lays it out, named "fetch.c", with three parameters: slot (the value
// as decimal text), request.id (the request id as decimal text) and time.ns (the clock's
// milliseconds times 1,000,000 when the command is encoded).
//
// Thread-safety: as ParameterCommand.

#include <cstdint>
#include <optional>
#include <string_view>

#include "timing/frames/parameter_command.h"

namespace pacenet::timing {

class FetchCommandC final : public ParameterCommand {
 public:
  static constexpr std::string_view kMessageName = "FetchCommandC";
  static constexpr std::string_view kCommandName = "fetch.c";
  static constexpr std::string_view kValueKey = "slot";

  // Throws CommandEncodingException when `value` does not fit 32 bits, and as ParameterCommand
  // does.
  FetchCommandC(const CommandContext& context, std::int64_t request_id, std::int64_t value,
                bool expects_reply);

  std::string_view message_name() const override { return kMessageName; }
  std::string_view command_name() const override { return kCommandName; }
  QueryCommandClass query_class() const override { return QueryCommandClass::kFetchC; }
  std::optional<std::int32_t> result_parameter() const override { return value_; }

  std::int32_t value() const { return value_; }

 protected:
  void add_parameters(ParameterList& list) const override;

 private:
  std::int32_t value_;
};

}  // namespace pacenet::timing
