#pragma once
// LongNoticeMessage: the 83-byte notice frame arrived. It carries nothing else.

namespace pacenet::timing {

struct LongNoticeMessage {};

}  // namespace pacenet::timing
