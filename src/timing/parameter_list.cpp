#include "timing/parameter_list.h"

#include <stdexcept>
#include <utility>

namespace pacenet::timing {

void ParameterList::add(std::string_view key, std::int64_t number) {
  insert(Entry{key, {}, DecimalDigits(number)});
}

void ParameterList::add(std::string_view key, std::string_view text) {
  insert(Entry{key, text, std::nullopt});
}

void ParameterList::insert(Entry entry) {
  std::size_t at = 0;
  while (at < size_ && entries_[at].key < entry.key) ++at;
  if (at < size_ && entries_[at].key == entry.key) {
    entries_[at] = std::move(entry);
    return;
  }
  if (size_ == kCapacity) throw std::logic_error("more command parameters than kCapacity");
  for (std::size_t i = size_; i > at; --i) entries_[i] = std::move(entries_[i - 1]);
  entries_[at] = std::move(entry);
  ++size_;
}

}  // namespace pacenet::timing
