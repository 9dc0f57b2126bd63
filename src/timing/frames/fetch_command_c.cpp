#include "timing/frames/fetch_command_c.h"

#include "timing/frames/command_encoding_exception.h"

namespace pacenet::timing {

static_assert(AsciiTextForm::is_portable(FetchCommandC::kCommandName));
static_assert(AsciiTextForm::is_portable(FetchCommandC::kValueKey));

FetchCommandC::FetchCommandC(const CommandContext& context, std::int64_t request_id,
                             std::int64_t value, bool expects_reply)
    : ParameterCommand(kMessageName, context, request_id, expects_reply),
      value_(require_int32(kMessageName, "value", value)) {}

void FetchCommandC::add_parameters(ParameterList& list) const {
  list.add(kValueKey, static_cast<std::int64_t>(value_));
  list.add(kRequestIdKey, request_id());
  list.add(kTimeKey, time_parameter());
}

}  // namespace pacenet::timing
