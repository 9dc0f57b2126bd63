#pragma once
// TrafficTag: the label of a logged byte value that is not a whole frame (a session id, an
// address, a field a handler wants to see). As a log argument a constant shows its name;
// enum_from_name / enum_all (enum_table.h) give the look-up by name and the list.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class TrafficTag : std::uint8_t {
  kGeneral,
  kSessionId,
  kLocalMac,
  kAddress,
  kRemoteAddress,
  kStatus,
  kDefinition,
  kRows,
  kRecords,
  kNotice,
  kPeer,
  kService,
  kHello,
  kDirectory,
  kAck,
  kReply,
  kEvent,
};

template <>
struct EnumTraits<TrafficTag> {
  static constexpr std::string_view kTypeName = "TrafficTag";
  static constexpr std::array<EnumEntry<TrafficTag>, 17> kEntries{{
      {TrafficTag::kGeneral, "GENERAL"},
      {TrafficTag::kSessionId, "SESSION_ID"},
      {TrafficTag::kLocalMac, "LOCAL_MAC"},
      {TrafficTag::kAddress, "ADDRESS"},
      {TrafficTag::kRemoteAddress, "REMOTE_ADDRESS"},
      {TrafficTag::kStatus, "STATUS"},
      {TrafficTag::kDefinition, "DEFINITION"},
      {TrafficTag::kRows, "ROWS"},
      {TrafficTag::kRecords, "RECORDS"},
      {TrafficTag::kNotice, "NOTICE"},
      {TrafficTag::kPeer, "PEER"},
      {TrafficTag::kService, "SERVICE"},
      {TrafficTag::kHello, "HELLO"},
      {TrafficTag::kDirectory, "DIRECTORY"},
      {TrafficTag::kAck, "ACK"},
      {TrafficTag::kReply, "REPLY"},
      {TrafficTag::kEvent, "EVENT"},
  }};
};

}  // namespace pacenet::timing
