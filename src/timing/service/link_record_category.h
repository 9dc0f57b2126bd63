#pragma once
// LinkRecordCategory: what the link-data coordinator does with a record event (a record-update
// frame), chosen by the record's kind code. The code is the position of a RecordKindE constant;
// link_record_category() maps it through one ordinal table to a category. A code that names no
// constant takes the unknown path (none).
//
//   category  what the coordinator does
//   1, 2      builds a StampedRecord (first state) from the record, keeps it and queues it
//   3         the device reset its data: announce LINK_DATA_C, tell the session, clear the
//             selection, refresh the count
//   4 .. 9    nothing, unless the record's name asks to be selected (reserved prefix + marker)
//   10        looks the record up in the store; a stored one goes out as a data event
//   11, 12    selects the record
//   13        the record closed: clears the selection, keeps a StampedRecord in the second state
//             and tells the command service's hook
//   14        logs the record only
//
// Thread-safety: constant data and pure functions.

#include <array>
#include <cstdint>
#include <optional>

#include "timing/model/enum_table.h"
#include "timing/model/record_kind_e.h"

namespace pacenet::timing {

enum class LinkRecordCategory : std::uint8_t {
  kStampedFirst = 1,
  kStampedSecond = 2,
  kReset = 3,
  kPlain4 = 4,
  kPlain5 = 5,
  kPlain6 = 6,
  kPlain7 = 7,
  kPlain8 = 8,
  kPlain9 = 9,
  kLookup = 10,
  kSelectFirst = 11,
  kSelectSecond = 12,
  kClosed = 13,
  kLogged = 14,
};

// The ordinal table: category by RecordKindE position. The device numbers its record kinds in
// the order of the categories, so the table is the identity shifted by one; it stands here as a
// table so that a device whose order differs is one line to change.
inline constexpr std::array<LinkRecordCategory, enum_count<RecordKindE>()> kRecordCategoryByKind{
    LinkRecordCategory::kStampedFirst, LinkRecordCategory::kStampedSecond,
    LinkRecordCategory::kReset,        LinkRecordCategory::kPlain4,
    LinkRecordCategory::kPlain5,       LinkRecordCategory::kPlain6,
    LinkRecordCategory::kPlain7,       LinkRecordCategory::kPlain8,
    LinkRecordCategory::kPlain9,       LinkRecordCategory::kLookup,
    LinkRecordCategory::kSelectFirst,  LinkRecordCategory::kSelectSecond,
    LinkRecordCategory::kClosed,       LinkRecordCategory::kLogged,
};

// The category of a record whose kind code is `kind_code`; none for a code that names no
// RecordKindE constant.
constexpr std::optional<LinkRecordCategory> link_record_category(std::int64_t kind_code) {
  const auto kind = enum_find_code<RecordKindE>(kind_code);
  if (!kind) return std::nullopt;
  return kRecordCategoryByKind[static_cast<std::size_t>(enum_code(*kind))];
}

// The first RecordKindE position of `category` (what a device sends for it); for tests and the
// fake device.
constexpr std::int16_t link_record_kind_code(LinkRecordCategory category) {
  for (std::size_t i = 0; i < kRecordCategoryByKind.size(); ++i) {
    if (kRecordCategoryByKind[i] == category) return static_cast<std::int16_t>(i);
  }
  return -1;
}

}  // namespace pacenet::timing
