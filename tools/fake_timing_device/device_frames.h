#pragma once
// DeviceFrames: the frames a timing device sends to the relay, put together byte by byte from
// the link's layouts (little-endian numbers; a text is an int32 byte count and its bytes). It
// shares no code with the relay's parsers or encoders, so that the relay and the fake device
// check each other.
//
// Every length-framed frame has a 63-byte header: type, flags, a 2-byte destination tag, the
// relay's session id and MAC (which the relay announced), 00 00 05 00, the device's id and MAC,
// two zero bytes, the device's version (4 bytes), 25 zero bytes, the payload length; then the
// payload.
//
// A plain value; safe from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pacenet::tools {

using Bytes = std::vector<std::uint8_t>;

// Little-endian field writer.
class LeWriter {
 public:
  LeWriter& u8(std::uint32_t v) { return put(v, 1); }
  LeWriter& i16(std::int32_t v) { return put(static_cast<std::uint32_t>(v), 2); }
  LeWriter& i32(std::int64_t v) { return put(static_cast<std::uint64_t>(v), 4); }
  LeWriter& i64(std::int64_t v) { return put(static_cast<std::uint64_t>(v), 8); }
  LeWriter& zeros(std::size_t n);
  LeWriter& raw(const Bytes& bytes);
  LeWriter& raw(std::string_view bytes);
  LeWriter& text(std::string_view value);
  const Bytes& bytes() const { return bytes_; }

 private:
  LeWriter& put(std::uint64_t v, int width);
  Bytes bytes_;
};

struct DeviceIdentity {
  std::array<std::uint8_t, 6> mac{0x02, 0xFA, 0x4E, 0x00, 0x00, 0x07};
  std::array<std::uint8_t, 4> ipv4{10, 20, 30, 40};
  std::string name = "Fake timing device";
  std::array<std::uint8_t, 4> version{6, 86, 0, 4};
};

// Where the relay's frames say they come from: the relay's session id and MAC.
struct RelayAddress {
  std::array<std::uint8_t, 4> session_id{};
  std::array<std::uint8_t, 6> mac{};

  friend bool operator==(const RelayAddress&, const RelayAddress&) = default;
};

// One cell of a result-table row, of column type 1 (an int32 and a text).
struct TableCell {
  std::int32_t value = 0;
  std::string text;
};

// A column of a result table: its name (a table qualifier such as "runs." may lead it) and the
// type code its cells are written in: 1 (an int32 and a text), 3 (a text) or 4 (an int64).
struct TableColumn {
  std::string name;
  std::uint8_t type = 1;
};

// One cell as its column's type writes it: `number` for types 1 and 4, `text` for 1 and 3.
struct TableValue {
  std::int64_t number = 0;
  std::string text;
};

// The cells of one row, one per column in column order.
using TableRow = std::vector<TableValue>;

class DeviceFrames {
 public:
  static constexpr std::string_view kReadyMarker = "#READY#";
  static constexpr std::string_view kResyncMarker = "#RESYNC#";

  DeviceFrames(DeviceIdentity device, RelayAddress relay)
      : device_(std::move(device)), relay_(relay) {}

  // The 53-byte answer to the relay's announcement: 00 00 01 04, 5 bytes, the device's MAC, 2
  // bytes, its IPv4 address, its name in a zero-padded 32-byte field.
  Bytes header() const;
  // The ready marker and the byte that belongs to it.
  static Bytes ready_marker();
  // The resynchronisation marker and the byte that belongs to it.
  static Bytes resync_marker();

  // A length-framed frame with this header and payload.
  Bytes framed(std::uint8_t type, std::uint8_t flags, std::array<std::uint8_t, 2> tag,
               const Bytes& payload) const;
  // The 63 header bytes of a frame whose length field says `length`, and no payload.
  Bytes header_only(std::uint8_t type, std::uint8_t flags, std::array<std::uint8_t, 2> tag,
                    std::int64_t length) const;

  // 0x03: the device's state, with one device property and the system group's mode and name.
  Bytes status(std::int32_t mode, std::string_view system_name) const;
  // 0x21: the columns of a result table for command `command` (padded past 128 bytes, below
  // which a definition reads as an empty table).
  Bytes result_definition(std::int32_t command, const std::vector<TableColumn>& columns) const;
  // 0x24 + kind (0..3): `rows` of the table of `columns`, numbered from 1.
  Bytes result_rows(int kind, std::int32_t command, const std::vector<TableColumn>& columns,
                    const std::vector<TableRow>& rows) const;
  // The two frames of a whole table: its definition, then its rows (kind 0).
  Bytes result_table(std::int32_t command, const std::vector<TableColumn>& columns,
                     const std::vector<TableRow>& rows) const;
  // 0x21: one column of type 1.
  Bytes table_definition(std::int32_t command, std::string_view column_name) const;
  // 0x21 with a payload of 128 bytes or less: the table is empty.
  Bytes empty_table(std::int32_t command) const;
  // 0x24 + kind (0..3): rows of one type-1 cell each.
  Bytes table_rows(int kind, std::int32_t command, const std::vector<TableCell>& rows) const;
  // 0x3B: a record id with one timed value.
  Bytes value_list(std::int64_t record_id, std::string_view name) const;
  // 0x00 (flags 0x80): records of group `group` with these first numbers (all of a kept kind).
  Bytes record_list(std::int32_t group, const std::vector<std::uint32_t>& numbers) const;
  // 0x51 (or 0x52 for the second kind), with its 18-byte block.
  Bytes record_update(bool second_kind, std::int64_t record_id, std::int32_t number,
                      std::string_view text) const;
  // 0x53 (or 0x56): a numbered record with one entry.
  Bytes detail_list(bool second_kind, std::int32_t record_number) const;
  // The fixed-size notices, 67 and 83 bytes.
  Bytes short_notice() const;
  Bytes long_notice() const;

  const DeviceIdentity& device() const { return device_; }
  const RelayAddress& relay() const { return relay_; }

 private:
  Bytes block(std::uint8_t type, std::uint8_t flags, std::array<std::uint8_t, 2> tag) const;

  DeviceIdentity device_;
  RelayAddress relay_;
};

}  // namespace pacenet::tools
