#pragma once
// LinkDefinitionEvent: the column definition of a result table arrived; its rows follow.

#include "timing/link/link_message_event.h"
#include "timing/model/result_definition.h"

namespace pacenet::timing {

struct LinkDefinitionEvent : LinkMessageEvent<ResultDefinition> {};

}  // namespace pacenet::timing
