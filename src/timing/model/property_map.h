#pragma once
// PropertyMap: named values that a frame carries without a fixed record shape (the status
// frame's groups, the entries of detail lists). Keys are fixed texts of the parser that fills the
// map, often with an index or id in them ("channel.3.name"); values are whole numbers (every
// integer width of the wire widened to 64 bits) or texts. Sorted, so logs and tests see one order;
// flat (one array), since a frame's map is filled once and then only read.

#include <cstdint>
#include <string>
#include <variant>

#include "timing/bytes/flat_string_map.h"

namespace pacenet::timing {

using PropertyValue = std::variant<std::int64_t, std::string>;
using PropertyMap = FlatStringMap<PropertyValue>;

}  // namespace pacenet::timing
