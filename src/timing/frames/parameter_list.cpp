#include "timing/frames/parameter_list.h"

#include <stdexcept>

namespace pacenet::timing {

void ParameterList::add(std::string_view key, std::int64_t number) {
  Entry& entry = slot(key);
  entry.text = {};
  entry.number.emplace(number);
}

void ParameterList::add(std::string_view key, std::string_view text) {
  Entry& entry = slot(key);
  entry.text = text;
  entry.number.reset();
}

ParameterList::Entry& ParameterList::slot(std::string_view key) {
  std::size_t at = 0;
  while (at < size_ && entries_[at].key < key) ++at;
  if (at < size_ && entries_[at].key == key) return entries_[at];
  if (size_ == kCapacity) throw std::logic_error("more command parameters than kCapacity");
  for (std::size_t i = size_; i > at; --i) entries_[i] = entries_[i - 1];
  entries_[at].key = key;
  ++size_;
  return entries_[at];
}

}  // namespace pacenet::timing
