#pragma once
// ShortNoticeMessage: the 67-byte notice frame arrived. It carries nothing else.

namespace pacenet::timing {

struct ShortNoticeMessage {};

}  // namespace pacenet::timing
