#pragma once
// The record bursts the benchmarks have the fake timing device send.

#include <cstdint>

#include "fake_timing_device/device_frames.h"

namespace pacenet::bench {

// `count` new records (unique ids from `first`), three kinds in turn, as one burst.
inline tools::Bytes record_burst(const tools::DeviceFrames& frames, std::int64_t first, int count) {
  tools::Bytes bytes;
  for (int i = 0; i < count; ++i) {
    const std::int64_t id = first + i;
    tools::Bytes frame;
    switch (i % 3) {
      case 0:
        frame = frames.record_update(true, id, static_cast<std::int32_t>(id), "runner");
        break;
      case 1:
        frame = frames.value_list(id, "split");
        break;
      default:
        frame = frames.record_list(7, {static_cast<std::uint32_t>(id)});
        break;
    }
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

}  // namespace pacenet::bench
