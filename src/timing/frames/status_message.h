#pragma once
// StatusMessage: the timing system's state, from a status frame (type 0x03). BeaconFrameParser
// documents the payload layout and the keys of each map.

#include <cstdint>
#include <string>

#include "timing/model/app_info.h"
#include "timing/model/link_kind.h"
#include "timing/model/property_map.h"

namespace pacenet::timing {

// One key/value pair of the status frame's first group.
struct StatusPair {
  std::string key;
  std::string value;

  friend bool operator==(const StatusPair&, const StatusPair&) = default;
};

// The first group: its pairs under "entry.<n>" (n counts across the group's three lists, from 0)
// and when it was read.
struct StatusFirstGroup {
  FlatStringMap<StatusPair> entries;
  std::int64_t created_at_ms = 0;  // wall time, milliseconds since the epoch
};

struct StatusMessage {
  StatusFirstGroup first_group;
  PropertyMap device_properties;   // the first group's pairs under their own keys
  PropertyMap channel_properties;  // second group
  PropertyMap unit_properties;     // third group
  PropertyMap system_properties;   // fourth group
  PropertyMap slot_properties;     // fifth group
  // The sender's version from header bytes 30..33, four parts, most significant first.
  DottedVersion version;
  // The kind of the link that received the frame.
  LinkKind link_kind = LinkKind::kFirstKind;
};

}  // namespace pacenet::timing
