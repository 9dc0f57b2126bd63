#include "timing/decode/sent_message_cache.h"

#include <stdexcept>

namespace pacenet::timing {

SentMessageCache::SentMessageCache(std::size_t capacity) : capacity_(capacity) {
  if (capacity_ == 0) throw std::invalid_argument("SentMessageCache: capacity 0");
}

bool SentMessageCache::remember(std::shared_ptr<const SentMessage> message) {
  if (!message) return false;
  std::string key = std::to_string(message->sequence_number());
  std::lock_guard lock(mutex_);
  if (const auto found = index_.find(key); found != index_.end()) {
    found->second->second = std::move(message);
    order_.splice(order_.begin(), order_, found->second);
    return order_.size() >= capacity_;
  }
  if (order_.size() >= capacity_) {
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(key, std::move(message));
  index_.emplace(std::move(key), order_.begin());
  return order_.size() >= capacity_;
}

std::shared_ptr<const SentMessage> SentMessageCache::find_sent_message(
    const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

std::size_t SentMessageCache::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace pacenet::timing
