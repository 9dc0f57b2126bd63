#pragma once
// IncomingMessage: every message a frame parser can hand the decoder, one alternative per
// message struct, so that the decoder can publish each by its own type (std::visit) on the
// link worker's event bus.

#include <variant>

#include "timing/detail_list_message.h"
#include "timing/long_notice_message.h"
#include "timing/query_result.h"
#include "timing/record_list_message.h"
#include "timing/record_update_message.h"
#include "timing/result_definition.h"
#include "timing/short_notice_message.h"
#include "timing/status_message.h"
#include "timing/value_list_message.h"

namespace pacenet::timing {

using IncomingMessage =
    std::variant<StatusMessage, ResultDefinition, QueryResult, ValueListMessage, RecordListMessage,
                 RecordUpdateMessage, DetailListMessage, ShortNoticeMessage, LongNoticeMessage>;

}  // namespace pacenet::timing
