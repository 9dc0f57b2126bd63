#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "timing/model/enum_table.h"
#include "timing/model/link_kind.h"
#include "timing/model/record_kind_a.h"
#include "timing/model/record_kind_b.h"
#include "timing/model/record_kind_c.h"
#include "timing/model/record_kind_d.h"
#include "timing/model/record_kind_e.h"
#include "timing/model/record_kind_f.h"
#include "timing/model/record_kind_g.h"
#include "timing/model/record_status.h"
#include "timing/service/app_control_kind.h"

namespace pacenet::timing {
namespace {

template <class E, std::size_t N>
struct Expected {
  using Enum = E;
  static constexpr std::size_t kCount = N;
};

template <class T>
class FixedEnumTest : public ::testing::Test {};

using Enums =
    ::testing::Types<Expected<LinkKind, 3>, Expected<RecordStatus, 12>, Expected<RecordKindA, 12>,
                     Expected<RecordKindB, 7>, Expected<RecordKindC, 3>, Expected<RecordKindD, 4>,
                     Expected<RecordKindE, 14>, Expected<RecordKindF, 3>, Expected<RecordKindG, 7>,
                     Expected<AppControlKind, 15>>;
TYPED_TEST_SUITE(FixedEnumTest, Enums);

TYPED_TEST(FixedEnumTest, EveryConstantIsFoundByItsNameAndByItsPosition) {
  using E = typename TypeParam::Enum;
  const auto all = enum_all<E>();
  ASSERT_EQ(all.size(), TypeParam::kCount);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const E value = all[i];
    SCOPED_TRACE(std::string(enum_name(value)));
    EXPECT_EQ(enum_code(value), static_cast<int>(i));
    EXPECT_EQ(enum_from_code<E>(static_cast<std::int64_t>(i)), value);
    EXPECT_EQ(enum_from_name<E>(enum_name(value)), value);
    names.insert(enum_name(value));
  }
  EXPECT_EQ(names.size(), all.size());
}

TYPED_TEST(FixedEnumTest, UnknownNamesFailNamingTheEnumerationAndTheName) {
  using E = typename TypeParam::Enum;
  std::string first(enum_name(enum_all<E>()[0]));
  std::string other_case = first;
  for (char& c : other_case) {
    c = static_cast<char>(std::islower(static_cast<unsigned char>(c))
                              ? std::toupper(static_cast<unsigned char>(c))
                              : std::tolower(static_cast<unsigned char>(c)));
  }
  for (const std::string& name : {other_case, first + " ", std::string(), std::string("NOPE")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(enum_find_name<E>(name).has_value());
    try {
      enum_from_name<E>(name);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(EnumTraits<E>::kTypeName), std::string::npos) << message;
      EXPECT_NE(message.find("'" + name + "'"), std::string::npos) << message;
    }
  }
}

TYPED_TEST(FixedEnumTest, PositionsOutsideTheTableFail) {
  using E = typename TypeParam::Enum;
  const auto count = static_cast<std::int64_t>(TypeParam::kCount);
  for (const std::int64_t code : {std::int64_t{-1}, count, count + 1000}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(enum_find_code<E>(code).has_value());
    EXPECT_THROW(enum_from_code<E>(code), std::out_of_range);
  }
}

TEST(RecordStatusTest, TheTwelfthConstantIsTheUnknownStatus) {
  EXPECT_EQ(enum_code(RecordStatus::kUnknown), 11);
  EXPECT_EQ(enum_from_code<RecordStatus>(10), RecordStatus::kStatus10);
}

TEST(LinkKindTest, NamesAndOrderAreThoseTheOtherSubsystemsUse) {
  EXPECT_EQ(enum_name(LinkKind::kFirstKind), "FIRST_KIND");
  EXPECT_EQ(enum_name(LinkKind::kSecondKind), "SECOND_KIND");
  EXPECT_EQ(enum_name(LinkKind::kNotConnectable), "NOT_CONNECTABLE");
}

}  // namespace
}  // namespace pacenet::timing
