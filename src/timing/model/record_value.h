#pragma once
// RecordValue: a property of the timing data model whose exact type the timing system does not
// fix (the "value" properties and linkTag of the record classes): nothing, a flag, a 64-bit
// integer or a text. The frame parsers and the row mapping choose which one each carries.
// There is deliberately no floating-point alternative: decimal quantities travel as text or as
// Decimal properties, never rounded through binary floating point.
// RecordValueMap is a keyed table of such values (FrameRecordE.entries) and the form of one
// element of a record list (the items of FrameRecordA, FrameRecordB and FrameRecordC).

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace pacenet::timing {

using RecordValue = std::variant<std::monostate, bool, std::int64_t, std::string>;

using RecordValueMap = std::map<std::string, RecordValue>;

using RecordValueList = std::vector<RecordValueMap>;

inline bool is_none(const RecordValue& value) {
  return std::holds_alternative<std::monostate>(value);
}

}  // namespace pacenet::timing
