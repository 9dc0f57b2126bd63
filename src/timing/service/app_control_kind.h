#pragma once
// AppControlKind: what an AppControlEvent says, 15 constants in a fixed order.

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class AppControlKind : std::uint8_t {
  kLinkEnabledChanged,  // the link's enabled switch was set
  kCloudStateA,         // a state change of the cloud side
  kCloudStateB,         // a further state change of the cloud side
  kLinkDataA,           // link data announced (first kind)
  kLinkDataB,           // link data announced (second kind), after the selection was cleared
  kVersionChecked,      // the version was checked against the cloud
  kExit,                // the program must end: the only kind on which the main object exits
  kShutdown,            // the program is shutting down; a notice for the other subscribers
  kReserved8,           // no publisher; keeps the positions of the kinds after it
  kSelectionFailed,     // activating a selected record failed
  kSelectionDone,       // a selected record is active
  kSelectionCleared,    // the selection was cleared
  kLinkDataC,           // link data announced (third kind)
  kLinkDataD,           // link data handed to the collaborator
  kCloudReply,          // a reply of the cloud status, event or lookup clients
};

template <>
struct EnumTraits<AppControlKind> {
  static constexpr std::string_view kTypeName = "AppControlKind";
  static constexpr std::array<EnumEntry<AppControlKind>, 15> kEntries{{
      {AppControlKind::kLinkEnabledChanged, "LINK_ENABLED_CHANGED"},
      {AppControlKind::kCloudStateA, "CLOUD_STATE_A"},
      {AppControlKind::kCloudStateB, "CLOUD_STATE_B"},
      {AppControlKind::kLinkDataA, "LINK_DATA_A"},
      {AppControlKind::kLinkDataB, "LINK_DATA_B"},
      {AppControlKind::kVersionChecked, "VERSION_CHECKED"},
      {AppControlKind::kExit, "EXIT"},
      {AppControlKind::kShutdown, "SHUTDOWN"},
      {AppControlKind::kReserved8, "RESERVED_8"},
      {AppControlKind::kSelectionFailed, "SELECTION_FAILED"},
      {AppControlKind::kSelectionDone, "SELECTION_DONE"},
      {AppControlKind::kSelectionCleared, "SELECTION_CLEARED"},
      {AppControlKind::kLinkDataC, "LINK_DATA_C"},
      {AppControlKind::kLinkDataD, "LINK_DATA_D"},
      {AppControlKind::kCloudReply, "CLOUD_REPLY"},
  }};
};

}  // namespace pacenet::timing
