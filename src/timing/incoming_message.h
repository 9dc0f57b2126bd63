#pragma once
// IncomingMessage: every message a frame parser can hand the decoder, one alternative per
// message struct, so that the decoder can publish each by its own type (std::visit) on the
// link worker's event bus. Besides the frame messages, the decoder's protocol-mode parser yields
// the handshake's header and marker messages, and the decoder itself a LinkErrorEvent when it
// resynchronises or the ready marker is overdue.

#include <variant>

#include "timing/detail_list_message.h"
#include "timing/link_error_event.h"
#include "timing/link_header_message.h"
#include "timing/link_marker_message.h"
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
                 RecordUpdateMessage, DetailListMessage, ShortNoticeMessage, LongNoticeMessage,
                 LinkHeaderMessage, LinkMarkerMessage, LinkErrorEvent>;

}  // namespace pacenet::timing
