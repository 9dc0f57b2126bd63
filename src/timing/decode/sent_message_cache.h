#pragma once
// SentMessageCache: the decoder's bounded map of the requests the relay sent, so that the reply
// parsers can find the request a reply names. Keys are the decimal text of a message's sequence
// number. When the map is full the least recently used entry goes (a look-up counts as a use).
//
// Thread-safety: safe for concurrent access; the link's writer stores while its reader looks up.
// One lock guards every operation, held only for the map work.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "timing/frames/sent_message_lookup.h"

namespace pacenet::timing {

class SentMessageCache final : public SentMessageLookup {
 public:
  static constexpr std::size_t kDefaultCapacity = 5000;

  // REQUIRES: capacity > 0 (std::invalid_argument otherwise).
  explicit SentMessageCache(std::size_t capacity = kDefaultCapacity);

  // Stores `message` under the decimal text of its sequence number, replacing an entry with that
  // key; evicts the least recently used entry when the map is full. Returns true when the map
  // holds its capacity afterwards. A null message is ignored.
  bool remember(std::shared_ptr<const SentMessage> message);

  std::shared_ptr<const SentMessage> find_sent_message(const std::string& key) const override;

  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const SentMessage>>;

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::list<Entry> order_;  // most recently used first; guarded by mutex_
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;  // guarded by mutex_
};

}  // namespace pacenet::timing
