#pragma once
// IncomingMessage: every message a frame parser can hand the decoder, one alternative per
// message struct, so that the decoder can publish each by its own type (std::visit) on the
// link worker's event bus. Besides the frame messages, the decoder's protocol-mode parser yields
// the handshake's header and marker messages, and the decoder itself a LinkErrorEvent when it
// resynchronises or the ready marker is overdue.

#include <variant>

#include "timing/frames/detail_list_message.h"
#include "timing/frames/link_error_event.h"
#include "timing/frames/link_header_message.h"
#include "timing/frames/link_marker_message.h"
#include "timing/frames/long_notice_message.h"
#include "timing/frames/record_list_message.h"
#include "timing/frames/record_update_message.h"
#include "timing/frames/short_notice_message.h"
#include "timing/frames/status_message.h"
#include "timing/frames/value_list_message.h"
#include "timing/model/query_result.h"
#include "timing/model/result_definition.h"

namespace pacenet::timing {

using IncomingMessage =
    std::variant<StatusMessage, ResultDefinition, QueryResult, ValueListMessage, RecordListMessage,
                 RecordUpdateMessage, DetailListMessage, ShortNoticeMessage, LongNoticeMessage,
                 LinkHeaderMessage, LinkMarkerMessage, LinkErrorEvent>;

}  // namespace pacenet::timing
