#pragma once
// LinkValueNormalizer: the last step before link data is queued for upload. The link-data
// coordinator hands it every record it builds from link events; the normaliser puts the record
// into one canonical form and says whether it is worth sending.
//
// Rules (all of them):
//  1. Texts lose leading and trailing white space (the device pads some fields with blanks).
//  2. A time of kNoTime is no time.
//  3. Each value is filed under a two-part key: (the id it belongs to, its number). It is
//     forwarded (the result's `forward` flag) when nothing is filed under its key yet or what is
//     filed differs from it; an exact repeat (a frame the device sent again, say after a
//     reconnect) is not forwarded again. Either way the latest value is what stays filed.
//  4. At most `max_keys` keys are kept; beyond that the oldest key is dropped (a repeat of it is
//     then forwarded once more, which costs a message and loses nothing).
//  5. forget(id) drops every key whose first part is `id` (the selection moved on), so the next
//     value of that id is forwarded whatever it is.
//
// One ordered map holds the filed values by key, so the keys of one id are adjacent (forget() takes
// them as a range), and a queue holds the keys in the order they were first filed. A value is
// filed as the first 128 bits of the SHA-256 digest of its canonical text, so a key costs the same
// whatever the record carries (about 80 bytes: the map's nodes come from a pool without malloc's
// per-block overhead).
//
// Thread-safety: safe for concurrent use (one lock around the maps).

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "timing/link_data_record.h"
#include "timing/record_frame_entry.h"
#include "timing/stamped_record.h"
#include "timing/value_list_message.h"

namespace pacenet::timing {

struct LinkValueNormalizerSettings {
  std::size_t max_keys = 100'000;
};

template <class R>
struct NormalizedValue {
  R record;
  bool forward = false;                         // new or changed under its key: worth sending
  std::pair<std::int64_t, std::int64_t> key{};  // where it was filed
};

class LinkValueNormalizer {
 public:
  using Key = std::pair<std::int64_t, std::int64_t>;

  explicit LinkValueNormalizer(LinkValueNormalizerSettings settings = {});
  LinkValueNormalizer(const LinkValueNormalizer&) = delete;
  LinkValueNormalizer& operator=(const LinkValueNormalizer&) = delete;

  // A record the coordinator built from a record event of record `record_id`; key (record_id,
  // the record's number in value01).
  NormalizedValue<StampedRecord> record(StampedRecord record, std::int64_t record_id);

  // The last entry of a record list of group `group_id`, as a LinkDataRecord: value01 the
  // entry's first number, link_tag the group, text01 the entry's second number as text, value02
  // its first time (microseconds, none for no time); key (group, first number).
  NormalizedValue<LinkDataRecord> list_entry(const RecordFrameEntry& entry, std::int64_t group_id,
                                             std::int64_t now_utc_ms);

  // A value list of record `record_id` as a LinkDataRecord: value01 the record id, text01 the
  // name, value02 the kind code, link_tag the items as compact JSON text; key (record_id, kind
  // code).
  NormalizedValue<LinkDataRecord> value_list(const ValueListMessage& message,
                                             std::int64_t now_utc_ms);

  // Drops every key whose first part is `id`.
  void forget(std::int64_t id);
  // Drops `key`: the value filed there was not stored after all, so the next one is forwarded.
  void unfile(const Key& key);
  std::size_t size() const;

  // Rule 1.
  static std::string trimmed(std::string_view text);

 private:
  using Digest = std::array<unsigned char, 16>;

  // Files `value` under `key`; returns whether it is new or changed.
  bool file(const Key& key, const std::string& value);

  const LinkValueNormalizerSettings settings_;
  mutable std::mutex mutex_;
  std::pmr::unsynchronized_pool_resource nodes_;  // guarded by mutex_; values_'s nodes
  std::pmr::map<Key, Digest> values_{&nodes_};    // guarded by mutex_
  std::deque<Key> order_;                         // guarded by mutex_; oldest key first
};

}  // namespace pacenet::timing
