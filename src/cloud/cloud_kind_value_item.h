#pragma once
// The two sister result records of the cloud service's event interface: a kind, a count and the
// names counted. CloudKindValueItemA counts the field of an event (by race state),
// CloudKindValueItemB counts a segment's or a group's entrants (by category).
//
// JSON form: {"kind": "<KIND>", "value": <integer>, "entries": ["…", …]}; "value" and "entries"
// may be absent (1 and empty); a "value" that is not a whole number of 64 bits is refused.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pacenet::cloud {

enum class CloudItemKindA { kRegistered, kStarted, kFinished };
enum class CloudItemKindB { kMen, kWomen, kAll };

struct CloudKindValueItemA {
  CloudKindValueItemA() = default;
  CloudKindValueItemA(CloudItemKindA item_kind, std::int64_t item_value)
      : kind(item_kind), value(item_value) {}

  CloudItemKindA kind = CloudItemKindA::kRegistered;
  std::int64_t value = 1;
  std::vector<std::string> entries;

  friend bool operator==(const CloudKindValueItemA&, const CloudKindValueItemA&) = default;
};

struct CloudKindValueItemB {
  CloudKindValueItemB() = default;
  CloudKindValueItemB(CloudItemKindB item_kind, std::int64_t item_value)
      : kind(item_kind), value(item_value) {}

  CloudItemKindB kind = CloudItemKindB::kAll;
  std::int64_t value = 1;
  std::vector<std::string> entries;

  friend bool operator==(const CloudKindValueItemB&, const CloudKindValueItemB&) = default;
};

// "REGISTERED", "STARTED", "FINISHED" / "MEN", "WOMEN", "ALL".
std::string_view to_string(CloudItemKindA kind);
std::string_view to_string(CloudItemKindB kind);
std::optional<CloudItemKindA> item_kind_a(std::string_view text);
std::optional<CloudItemKindB> item_kind_b(std::string_view text);

// Throw nlohmann::json::exception for a value of the wrong type or an unknown kind.
void from_json(const nlohmann::json& json, CloudKindValueItemA& item);
void from_json(const nlohmann::json& json, CloudKindValueItemB& item);

}  // namespace pacenet::cloud
