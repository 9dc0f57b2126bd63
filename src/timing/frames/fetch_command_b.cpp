#include "timing/frames/fetch_command_b.h"

namespace pacenet::timing {

static_assert(AsciiTextForm::is_portable(FetchCommandB::kCommandName));

FetchCommandB::FetchCommandB(const CommandContext& context, std::int64_t request_id,
                             bool expects_reply)
    : ParameterCommand(kMessageName, context, request_id, expects_reply) {}

void FetchCommandB::add_parameters(ParameterList& list) const {
  list.add(kRequestIdKey, request_id());
}

}  // namespace pacenet::timing
