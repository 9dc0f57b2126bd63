#pragma once
// ValueListMessage: one record with a list of timed values, from a value-list frame (type 0x3B).
// ValueListParser documents the layout.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pacenet::timing {

struct ValueListItem {
  std::int32_t number = 0;
  std::optional<std::int64_t> time;  // microseconds; none for the no-time mark
  std::string label;

  friend bool operator==(const ValueListItem&, const ValueListItem&) = default;
};

struct ValueListMessage {
  std::int64_t record_id = 0;
  std::int32_t kind_code = 0;
  std::string name;
  std::vector<ValueListItem> items;
};

}  // namespace pacenet::timing
