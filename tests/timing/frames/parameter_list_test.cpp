#include "timing/frames/parameter_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pacenet::timing {
namespace {

std::vector<std::pair<std::string, std::string>> pairs(const ParameterList& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : list.entries()) {
    out.emplace_back(std::string(entry.key), std::string(entry.value()));
  }
  return out;
}

TEST(ParameterListTest, KeepsEntriesInAscendingKeyOrderAndALaterKeyReplaces) {
  ParameterList list;
  list.add("time", std::int64_t{-7});
  list.add("b", "fixed");
  list.add("a.z", std::int64_t{12});
  list.add("a", std::int64_t{0});
  EXPECT_EQ(pairs(list), (std::vector<std::pair<std::string, std::string>>{
                             {"a", "0"}, {"a.z", "12"}, {"b", "fixed"}, {"time", "-7"}}));

  list.add("b", std::int64_t{3});
  EXPECT_EQ(pairs(list)[2], (std::pair<std::string, std::string>{"b", "3"}));
  EXPECT_THROW(list.add("c", std::int64_t{1}), std::logic_error) << "a fifth key";
}

}  // namespace
}  // namespace pacenet::timing
