#pragma once
// FlatStringMap: a map from texts to values kept as one sorted array, for the small keyed groups
// that frames carry (a status frame's properties). A decoded frame fills it once and is then only
// read, so one allocation for all entries beats a tree node per entry; lookups are a binary
// search. Iteration is in key order, as with std::map.
//
// Building: the constructor from a list of entries sorts them by key, keeping their order among
// equal keys, and then keeps only the last entry of each key (a later entry replaces an earlier
// one). insert_or_assign() keeps the order as it goes (a shift of the entries behind).
//
// A plain value; one thread at a time, or many readers.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pacenet::timing {

template <class V>
class FlatStringMap {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = const_iterator;  // keys must stay sorted: entries are not changed in place

  FlatStringMap() = default;
  explicit FlatStringMap(std::vector<value_type> entries) : entries_(std::move(entries)) {
    settle();
  }
  FlatStringMap(std::initializer_list<value_type> entries) : entries_(entries) { settle(); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  const_iterator find(std::string_view key) const {
    const auto at = lower_bound(key);
    return at != entries_.end() && at->first == key ? at : entries_.end();
  }
  bool contains(std::string_view key) const { return find(key) != entries_.end(); }
  std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // REQUIRES: the key is present; std::out_of_range otherwise.
  const V& at(std::string_view key) const {
    const auto found = find(key);
    if (found == entries_.end()) throw std::out_of_range("FlatStringMap: no such key");
    return found->second;
  }

  // Stores `value` under `key`, replacing what was there; true when the key is new.
  template <class M>
  bool insert_or_assign(std::string key, M&& value) {
    const auto at = lower_bound(key);
    if (at != entries_.end() && at->first == key) {
      entries_[static_cast<std::size_t>(at - entries_.begin())].second = std::forward<M>(value);
      return false;
    }
    entries_.emplace(at, std::move(key), V(std::forward<M>(value)));
    return true;
  }

  friend bool operator==(const FlatStringMap&, const FlatStringMap&) = default;

 private:
  const_iterator lower_bound(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, std::string_view k) { return e.first < k; });
  }

  void settle() {
    // Already in order, each key once: the usual case for a parser that fills in key order.
    std::size_t i = 1;
    while (i < entries_.size() && entries_[i - 1].first.compare(entries_[i].first) < 0) ++i;
    if (i >= entries_.size()) return;
    const auto less = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (entries_.size() <= kInsertionSortLimit) {
      // The common few entries: no scratch buffer, unlike std::stable_sort.
      for (std::size_t i = 1; i < entries_.size(); ++i) {
        for (std::size_t j = i; j > 0 && less(entries_[j], entries_[j - 1]); --j) {
          std::swap(entries_[j], entries_[j - 1]);
        }
      }
    } else {
      std::stable_sort(entries_.begin(), entries_.end(), less);
    }
    // The last of each run of equal keys stays.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i + 1 < entries_.size() && entries_[i + 1].first == entries_[i].first) continue;
      if (kept != i) entries_[kept] = std::move(entries_[i]);
      ++kept;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
  }

  static constexpr std::size_t kInsertionSortLimit = 16;
  std::vector<value_type> entries_;
};

}  // namespace pacenet::timing
