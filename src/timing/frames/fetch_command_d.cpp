#include "timing/frames/fetch_command_d.h"

namespace pacenet::timing {

static_assert(AsciiTextForm::is_portable(FetchCommandD::kCommandName));
static_assert(AsciiTextForm::is_portable(FetchCommandD::kScopeKey));
static_assert(AsciiTextForm::is_portable(FetchCommandD::kScope));

FetchCommandD::FetchCommandD(const CommandContext& context, std::int64_t request_id,
                             bool expects_reply)
    : ParameterCommand(kMessageName, context, request_id, expects_reply) {}

void FetchCommandD::add_parameters(ParameterList& list) const {
  list.add(kRequestIdKey, request_id());
  list.add(kScopeKey, kScope);
  list.add(kTimeKey, time_parameter());
}

}  // namespace pacenet::timing
