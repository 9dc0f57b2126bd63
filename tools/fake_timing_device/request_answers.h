#pragma once
// answer_request(): how the fake timing device answers the relay's requests, for
// FakeTimingDeviceOptions::answer. A query command (kinds 0x21 and 0x56) gets an empty result
// table under its sequence number, which the relay matches to the command it sent; a Command49
// (a record and a value) gets a value list of that record; anything else gets nothing.
//
// A plain function; safe from any thread.

#include "fake_timing_device/device_frames.h"
#include "fake_timing_device/relay_frame.h"

namespace pacenet::tools {

inline Bytes answer_request(const RelayFrame& frame, const DeviceFrames& frames) {
  if (frame.kind != RelayFrameKind::kCommand) return {};
  if (frame.command_kind == 0x21 || frame.command_kind == 0x56) {
    return frames.empty_table(frame.sequence_number);
  }
  if (frame.command_kind == 0x49 && frame.request_id) {
    return frames.value_list(*frame.request_id, "values");
  }
  return {};
}

}  // namespace pacenet::tools
