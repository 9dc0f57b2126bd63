#include "timing/model/query_result.h"

namespace pacenet::timing {

RecordRow to_record_row(const ResultRow& row) {
  struct Convert {
    RowValue operator()(const ShortPairTextValue& v) const { return RowText{v.text}; }
    RowValue operator()(const IntTextValue& v) const { return RowInt{v.value, v.text}; }
    // The device's text, so decimals stay exact.
    RowValue operator()(const DoubleTextValue& v) const { return RowText{v.text}; }
    RowValue operator()(const TextValue& v) const { return RowText{v.text}; }
    RowValue operator()(const LongValue& v) const { return RowLong{v.value}; }
    RowValue operator()(const TwoLongTextValue& v) const { return RowText{v.text}; }
  };
  RecordRow record;
  record.row_number = row.row_number;
  record.row_key = row.request_id;
  for (const auto& [key, value] : row.values) {
    if (value) record.values.emplace(key, std::visit(Convert{}, *value));
  }
  return record;
}

}  // namespace pacenet::timing
