#pragma once
// DetailListMessage: a numbered record with entries and sub-entries of like fields, from a
// detail-list frame (types 0x53 and 0x56, the two kinds). DetailListParser documents the layout.

#include <cstdint>
#include <string>
#include <vector>

namespace pacenet::timing {

enum class DetailListKind : std::uint8_t {
  kFirst,   // frame type 0x53
  kSecond,  // frame type 0x56
};

// The fields of an entry and of a sub-entry.
struct DetailFields {
  std::int32_t id = 0;
  std::int8_t state = 0;
  std::int16_t code = 0;
  std::string name;
  std::string value;

  friend bool operator==(const DetailFields&, const DetailFields&) = default;
};

struct DetailListEntry {
  DetailFields fields;
  std::vector<DetailFields> sub_entries;

  friend bool operator==(const DetailListEntry&, const DetailListEntry&) = default;
};

struct DetailListMessage {
  DetailListKind kind = DetailListKind::kFirst;
  std::int32_t record_number = 0;
  std::vector<DetailListEntry> entries;
  std::vector<std::string> texts;  // always DetailListParser::kTrailingTexts of them
};

}  // namespace pacenet::timing
