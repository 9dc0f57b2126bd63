/*
 * Builds rows of the outgoing queue and translates their kind-specific fields to and from one
 * shared set of nullable columns. The factories all end in make(), so a new row starts with the
 * same status and equal timestamps whatever its kind. to_columns() spreads the active variant
 * alternative over the columns, and fields_from_columns() rebuilds it from the stored kind.
 * Several kinds reuse number_a, so the columns make sense only together with the kind they were
 * written for. Unusable columns end in a CloudQueueMappingError, and the static assertions at the
 * end tie the variant's order to the enum's.
 */
#include "core/cloud_queue_entity.h"

#include <limits>
#include <utility>

namespace pacenet::app {

namespace {

// The alternative at the kind's numeric position in the variant; the assertions at the end compare
// it with the expected type.
template <CloudQueueKind kind>
using FieldsOf = std::variant_alternative_t<static_cast<std::size_t>(kind), CloudQueueFields>;

std::string kind_text(CloudQueueKind kind) { return std::string(timing::enum_name(kind)); }

// Turns a null column into an error; for columns the kind cannot do without.
template <class T>
T required(const std::optional<T>& value, CloudQueueKind kind, const char* column) {
  if (!value) {
    throw CloudQueueMappingError("queue row of kind " + kind_text(kind) + ": column " + column +
                                 " is empty");
  }
  return *value;
}

// The column is 64 bits wide and the field 32, so the range is checked before the cast: 2147483647
// passes, 2147483648 throws instead of turning into another number.
std::int32_t int32_column(const std::optional<std::int64_t>& value, CloudQueueKind kind,
                          const char* column) {
  const std::int64_t number = required(value, kind, column);
  if (number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    throw CloudQueueMappingError("queue row of kind " + kind_text(kind) + ": column " + column +
                                 " holds " + std::to_string(number) + ", outside the 32-bit range");
  }
  return static_cast<std::int32_t>(number);
}

}  // namespace

CloudQueueEntity CloudQueueEntity::make(CloudQueueFields fields, std::string reference,
                                        std::int64_t now_utc_ms) {
  CloudQueueEntity entity;
  entity.fields = std::move(fields);
  entity.reference = std::move(reference);
  entity.status = CloudQueueStatus::kNew;
  entity.created_utc_ms = now_utc_ms;
  entity.updated_utc_ms = now_utc_ms;
  return entity;
}

CloudQueueEntity CloudQueueEntity::record(std::int64_t now_utc_ms) {
  return make(RecordQueueFields{}, std::string(kDefaultQueueReference), now_utc_ms);
}

CloudQueueEntity CloudQueueEntity::record(const StoredRecord& item, std::int64_t record_id,
                                          std::int64_t now_utc_ms) {
  return make(RecordQueueFields{item.kind, item.created_utc_ms}, std::to_string(record_id),
              now_utc_ms);
}

CloudQueueEntity CloudQueueEntity::first_key(const StoredRecord& item, std::string reference,
                                             std::int64_t now_utc_ms) {
  return make(FirstKeyQueueFields{item.parent_id, item.first_key, item.second_key},
              std::move(reference), now_utc_ms);
}

CloudQueueEntity CloudQueueEntity::counted(std::string reference, std::int32_t count,
                                           std::int64_t now_utc_ms) {
  return make(CountedQueueFields{count}, std::move(reference), now_utc_ms);
}

CloudQueueEntity CloudQueueEntity::full(std::string reference, std::int32_t value,
                                        std::int64_t now_utc_ms) {
  return make(FullQueueFields{value}, std::move(reference), now_utc_ms);
}

CloudQueueEntity CloudQueueEntity::snapshot(std::int64_t now_utc_ms) {
  return make(SnapshotQueueFields{}, std::string(kDefaultQueueReference), now_utc_ms);
}

// Columns the kind does not use stay null: CountedQueueFields{3} gives number_a = 3 and nothing
// else. The kind is not part of the result, so the caller has to store it alongside.
CloudQueueColumns to_columns(const CloudQueueFields& fields) {
  CloudQueueColumns columns;
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, RecordQueueFields>) {
          // Stored by name, so reordering the enum leaves old rows readable, but renaming an entry
          // makes rows written under the old name fail to map.
          columns.text_a = std::string(timing::enum_name(f.record_kind));
          columns.number_a = f.record_created_utc_ms;
        } else if constexpr (std::is_same_v<F, FirstKeyQueueFields>) {
          columns.number_a = f.parent_id;
          columns.number_b = f.first_key;
          columns.number_c = f.second_key;
        } else if constexpr (std::is_same_v<F, CountedQueueFields>) {
          columns.number_a = f.count;
        } else if constexpr (std::is_same_v<F, FullQueueFields>) {
          columns.number_a = f.value;
        } else {
          // A further alternative without a branch of its own stops the build here instead of
          // being handled as a snapshot.
          static_assert(std::is_same_v<F, SnapshotQueueFields>);
          columns.number_a = f.format;
          columns.payload = f.payload;
        }
      },
      fields);
  return columns;
}

CloudQueueFields fields_from_columns(CloudQueueKind kind, const CloudQueueColumns& columns) {
  switch (kind) {
    case CloudQueueKind::kRecord: {
      const std::string name = required(columns.text_a, kind, "text_a");
      const auto record_kind = timing::enum_find_name<StoredRecordKind>(name);
      if (!record_kind) {
        throw CloudQueueMappingError("queue row of kind RECORD: '" + name +
                                     "' is not a stored record kind");
      }
      return RecordQueueFields{*record_kind, required(columns.number_a, kind, "number_a")};
    }
    case CloudQueueKind::kFirstKey:
      // A null key is a legal value for this kind, so the columns are passed on unchecked and null
      // stays null.
      return FirstKeyQueueFields{columns.number_a, columns.number_b, columns.number_c};
    case CloudQueueKind::kCounted:
      return CountedQueueFields{int32_column(columns.number_a, kind, "number_a")};
    case CloudQueueKind::kFull:
      return FullQueueFields{int32_column(columns.number_a, kind, "number_a")};
    case CloudQueueKind::kSnapshot:
      return SnapshotQueueFields{int32_column(columns.number_a, kind, "number_a"),
                                 required(columns.payload, kind, "payload")};
  }
  // Reached only when kind holds a number outside the enumerators, as a cast can produce.
  throw CloudQueueMappingError("queue row of an unknown kind");
}

// kind() reads the alternative's index as the kind.
static_assert(std::is_same_v<FieldsOf<CloudQueueKind::kRecord>, RecordQueueFields>);
// The order has to match in both places: swapping two entries in only the enum or only the variant
// breaks these checks.
static_assert(std::is_same_v<FieldsOf<CloudQueueKind::kFirstKey>, FirstKeyQueueFields>);
static_assert(std::is_same_v<FieldsOf<CloudQueueKind::kCounted>, CountedQueueFields>);
static_assert(std::is_same_v<FieldsOf<CloudQueueKind::kFull>, FullQueueFields>);
static_assert(std::is_same_v<FieldsOf<CloudQueueKind::kSnapshot>, SnapshotQueueFields>);
// Catches an alternative added without an enum entry, which the checks above would not notice.
static_assert(std::variant_size_v<CloudQueueFields> == timing::enum_count<CloudQueueKind>());

}  // namespace pacenet::app
