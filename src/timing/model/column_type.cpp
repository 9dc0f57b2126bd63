#include "timing/model/column_type.h"

namespace pacenet::timing {

std::optional<ColumnType> find_column_type(std::int32_t code) {
  switch (code) {
    case 0:
      return ColumnType::kShortPairText;
    case 1:
      return ColumnType::kIntText;
    case 2:
      return ColumnType::kDoubleText;
    case 3:
      return ColumnType::kText;
    case 4:
      return ColumnType::kLong;
    case 5:
      return ColumnType::kTwoLongText;
    case 6:
      return ColumnType::kLongText;
    case 8:
      return ColumnType::kIntTextAlt;
    case 9:
      return ColumnType::kCountedText;
    default:
      return std::nullopt;
  }
}

}  // namespace pacenet::timing
