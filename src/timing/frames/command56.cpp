#include "timing/frames/command56.h"

namespace pacenet::timing {

static_assert(AsciiTextForm::is_portable(Command56::kCommandName));

Command56::Command56(const CommandContext& context, std::int64_t request_id, bool expects_reply)
    : ParameterCommand(kMessageName, context, request_id, expects_reply) {}

void Command56::add_parameters(ParameterList& list) const { list.add(kRequestIdKey, request_id()); }

}  // namespace pacenet::timing
