#pragma once
// LinkSessionState: what a LinkSessionEvent reports about its session's link.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class LinkSessionState : std::uint8_t {
  kConnected,       // connect() succeeded; the worker runs
  kLinkDown,        // the peer closed or reset the link, or reading/writing failed: reconnect
  kClosed,          // disconnect() stopped the worker on purpose
  kFrameFailure,    // a frame could not be decoded; the link goes on
  kResynchronised,  // unreadable bytes were dropped up to a resynchronisation marker
  kMarkerOverdue,   // the handshake's ready marker did not come in time; frames are read anyway
};

template <>
struct EnumTraits<LinkSessionState> {
  static constexpr std::string_view kTypeName = "LinkSessionState";
  static constexpr std::array<EnumEntry<LinkSessionState>, 6> kEntries{{
      {LinkSessionState::kConnected, "CONNECTED"},
      {LinkSessionState::kLinkDown, "LINK_DOWN"},
      {LinkSessionState::kClosed, "CLOSED"},
      {LinkSessionState::kFrameFailure, "FRAME_FAILURE"},
      {LinkSessionState::kResynchronised, "RESYNCHRONISED"},
      {LinkSessionState::kMarkerOverdue, "MARKER_OVERDUE"},
  }};
};

}  // namespace pacenet::timing
