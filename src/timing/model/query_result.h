#pragma once
// QueryResult: the rows of a result table, from a rows frame (types 0x24 to 0x27), or the empty
// table that a short definition frame announces. The record mappers turn the rows into records
// of the kind that result_class names.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "timing/model/cell_value.h"
#include "timing/model/query_command_class.h"
#include "timing/model/record_row.h"
#include "timing/model/result_definition.h"
#include "timing/model/result_kind.h"

namespace pacenet::timing {

struct ResultRow {
  std::int32_t row_number = 0;
  std::int64_t request_id = -1;  // copied from the definition
  // Column key (column_key of the name) to value; a column of type kOther maps to none.
  std::map<std::string, std::optional<CellValue>, std::less<>> values;
};

struct QueryResult {
  std::int64_t request_id = -1;
  std::int32_t command_number = -1;
  std::vector<ResultRow> rows;
  ResultKind kind = ResultKind::kInitial;
  // The columns the rows were decoded against; never null in a parsed result.
  std::shared_ptr<const ResultDefinition> definition;
  // The class of the command answered; kGeneric when none was found.
  QueryCommandClass result_class = QueryCommandClass::kGeneric;
  // The command's result_parameter(), for the one class that copies it.
  std::optional<std::int32_t> command_parameter;
};

// The row as the record mappers take it: row_key is the row's request id, integer-and-text cells
// become RowInt, LongValue cells RowLong, every other cell its text (RowText), and cells with no
// value are left out.
RecordRow to_record_row(const ResultRow& row);

}  // namespace pacenet::timing
