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
//  4. At most `max_keys` keys are kept, in two halves by when they were first filed: new keys go
//     into the newer half; when it holds max_keys - max_keys / 2 of them (or the two would pass
//     the bound), the older half is dropped whole and the newer becomes the older. So the latest
//     max_keys / 2 keys at least are always kept; a repeat of a dropped key is forwarded once
//     more, which costs a message and loses nothing.
//  5. forget(id) drops every key whose first part is `id` (the selection moved on), so the next
//     value of that id is forwarded whatever it is.
//
// Each half is an ordered map of the filed values by key, so the keys of one id are adjacent
// (forget() takes them as a range), with its nodes in a pool of its own that goes back whole when
// the half is dropped; dropping by halves needs no record of each key's age. A value is filed as
// the first 128 bits of the SHA-256 digest of its canonical text, so a key costs the same whatever
// the record carries: 64 bytes.
//
// Thread-safety: safe for concurrent use (one lock around the maps).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "timing/frames/value_list_message.h"
#include "timing/model/link_data_record.h"
#include "timing/model/record_frame_entry.h"
#include "timing/model/stamped_record.h"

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

  // One half of the filed values (rule 4).
  struct Half {
    std::pmr::unsynchronized_pool_resource nodes;  // values's nodes, and nothing else
    std::pmr::map<Key, Digest> values{&nodes};
  };

  // Files `value` under `key`; returns whether it is new or changed.
  bool file(const Key& key, const std::string& value);

  const LinkValueNormalizerSettings settings_;
  mutable std::mutex mutex_;
  std::unique_ptr<Half> newer_ = std::make_unique<Half>();  // guarded by mutex_
  std::unique_ptr<Half> older_ = std::make_unique<Half>();  // guarded by mutex_
};

}  // namespace pacenet::timing
