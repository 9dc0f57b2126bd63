/*
 * Turns JSON objects into the two item records and maps their kinds to and from upper-case words.
 * Both from_json overloads hand their item and their own text lookup to one template, so the two
 * records share the same rules for absent, mistyped and unknown members. The lookups compare
 * against to_string, which leaves one place where the words are spelled.
 */
#include "cloud/cloud_kind_value_item.h"

#include <limits>

namespace pacenet::cloud {

namespace {

template <class Item, class Kind>
void read_item(const nlohmann::json& json, Item& item,
               std::optional<Kind> (*kind_of)(std::string_view)) {
  const std::string text = json.at("kind").get<std::string>();
  const auto kind = kind_of(text);
  if (!kind) throw nlohmann::json::other_error::create(501, "unknown kind " + text, &json);
  std::int64_t value = 1;
  // An absent value stays 1; a null one is present, is no integer and is refused.
  if (const auto found = json.find("value"); found != json.end()) {
    // A fraction, or a number beyond 64 bits, is no count (and converting it would be undefined).
    if (!found->is_number_integer() ||
        (found->is_number_unsigned() &&
         found->get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()})) {
      throw nlohmann::json::type_error::create(302, "value is not a whole number of 64 bits",
                                               &json);
    }
    value = found->get<std::int64_t>();
  }
  // Replaces the whole item, so entries left from an earlier use are gone when the JSON has none.
  item = Item(*kind, value);
  if (json.contains("entries")) item.entries = json.at("entries").get<std::vector<std::string>>();
}

}  // namespace

std::string_view to_string(CloudItemKindA kind) {
  switch (kind) {
    case CloudItemKindA::kRegistered:
      return "REGISTERED";
    case CloudItemKindA::kStarted:
      return "STARTED";
    case CloudItemKindA::kFinished:
      return "FINISHED";
  }
  return "REGISTERED";
}

std::string_view to_string(CloudItemKindB kind) {
  switch (kind) {
    case CloudItemKindB::kMen:
      return "MEN";
    case CloudItemKindB::kWomen:
      return "WOMEN";
    case CloudItemKindB::kAll:
      return "ALL";
  }
  return "ALL";
}

// The match is exact: "STARTED" gives kStarted, "started" gives none, which read_item turns into
// an exception. A new kind must join this list as well as the switch.
std::optional<CloudItemKindA> item_kind_a(std::string_view text) {
  for (auto kind :
       {CloudItemKindA::kRegistered, CloudItemKindA::kStarted, CloudItemKindA::kFinished}) {
    if (to_string(kind) == text) return kind;
  }
  return std::nullopt;
}

std::optional<CloudItemKindB> item_kind_b(std::string_view text) {
  for (auto kind : {CloudItemKindB::kMen, CloudItemKindB::kWomen, CloudItemKindB::kAll}) {
    if (to_string(kind) == text) return kind;
  }
  return std::nullopt;
}

void from_json(const nlohmann::json& json, CloudKindValueItemA& item) {
  read_item(json, item, &item_kind_a);
}

void from_json(const nlohmann::json& json, CloudKindValueItemB& item) {
  read_item(json, item, &item_kind_b);
}

}  // namespace pacenet::cloud
