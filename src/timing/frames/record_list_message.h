#pragma once
// RecordListMessage: the timing records of one record frame (type 0x00, flags 0x80), in frame
// order. Only entries of the first two kinds (RecordMapper::kind_from_flags) are kept; the parser
// drops the others. RecordMapper::frame_record_d turns an entry into a model record.

#include <cstdint>
#include <vector>

#include "timing/model/record_frame_entry.h"

namespace pacenet::timing {

struct RecordListMessage {
  std::int64_t group_id = 0;  // int32 on the wire
  std::vector<RecordFrameEntry> records;
};

}  // namespace pacenet::timing
