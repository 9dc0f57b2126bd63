#pragma once
// RelayFrame: one frame the relay sent to the device, cut from the stream by RelayStreamReader
// by the relay's layouts alone:
//   00 00 01 04 ...            the start-up announcement, 53 bytes
//   3A 00 00 00 ...            the hello acknowledgement: a 59-byte block, then an
//                              identification block walked field by field
//   11 10 00 00 ...            the module directory reply, 283 bytes
//   00 10 00 00 ...            the empty acknowledgement, 63 bytes
//   anything else              a command: 59 header bytes, int32 body length, the body
// Query commands (kinds 0x21 and 0x56) have their body read: name, sequence number, parameters;
// so do the record-value commands (sequence number, request id, value) and the long-id command
// (its value).
//
// Thread-safety: values; RelayStreamReader is used by one thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_timing_device/device_frames.h"

namespace pacenet::tools {

enum class RelayFrameKind { kAnnouncement, kHelloAck, kDirectory, kEmptyAck, kCommand };

struct RelayFrame {
  RelayFrameKind kind = RelayFrameKind::kCommand;
  Bytes bytes;
  // Commands: header byte 0. Query commands: their name, sequence number and parameters.
  std::uint8_t command_kind = 0;
  std::string command_name;
  std::int32_t sequence_number = 0;
  std::map<std::string, std::string> parameters;
  // Commands for one record and one value (kinds 0x49, and 0x00 with flags 0x80): the request id
  // and the value of their body; the value of a long-id command (kind 0x22, 16-byte body).
  std::optional<std::int64_t> request_id;
  std::optional<std::int32_t> value;
};

std::string relay_frame_kind_name(RelayFrameKind kind);

class RelayStreamReader {
 public:
  // Appends bytes from the relay.
  void append(const std::uint8_t* data, std::size_t size);
  // The next whole frame, or none until more bytes come. A frame that cannot be read by its
  // layout sets failure() and stops the reader.
  std::optional<RelayFrame> next();
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::optional<std::size_t> hello_size() const;

  Bytes buffer_;
  std::optional<std::string> failure_;
};

}  // namespace pacenet::tools
