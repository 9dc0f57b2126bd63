#include "timing/model/result_definition.h"

namespace pacenet::timing {
namespace {

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string column_key(std::string_view name) {
  // By hand rather than std::regex: names come from the wire and std::regex recurses per
  // character, so a long one could exhaust the stack.
  std::size_t i = 0;
  while (i < name.size() && is_word_char(name[i])) ++i;
  if (i > 0 && i < name.size() && name[i] == '.') name.remove_prefix(i + 1);
  return std::string(name);
}

}  // namespace pacenet::timing
