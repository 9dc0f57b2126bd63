#include "timing/model/cell_value.h"

#include <fmt/format.h>

namespace pacenet::timing {
namespace {

std::string joined(const std::string& numbers, const std::string& text) {
  return text.empty() ? numbers : numbers + " " + text;
}

}  // namespace

std::string cell_text(const CellValue& value) {
  struct Visitor {
    std::string operator()(const ShortPairTextValue& v) const {
      return joined(fmt::format("{}/{}", v.first, v.second), v.text);
    }
    std::string operator()(const IntTextValue& v) const {
      return joined(fmt::format("{}", v.value), v.text);
    }
    std::string operator()(const DoubleTextValue& v) const {
      return joined(fmt::format("{}", v.value), v.text);
    }
    std::string operator()(const TextValue& v) const { return v.text; }
    std::string operator()(const LongValue& v) const { return fmt::format("{}", v.value); }
    std::string operator()(const TwoLongTextValue& v) const {
      return joined(fmt::format("{}/{}", v.first, v.second), v.text);
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace pacenet::timing
