#include "fake_timing_device/device_frames.h"

#include <algorithm>

namespace pacenet::tools {

LeWriter& LeWriter::zeros(std::size_t n) {
  bytes_.insert(bytes_.end(), n, 0);
  return *this;
}

LeWriter& LeWriter::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

LeWriter& LeWriter::raw(std::string_view bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

LeWriter& LeWriter::text(std::string_view value) {
  return i32(static_cast<std::int64_t>(value.size())).raw(value);
}

LeWriter& LeWriter::put(std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}

Bytes DeviceFrames::header() const {
  LeWriter w;
  w.raw(Bytes{0x00, 0x00, 0x01, 0x04}).zeros(5);
  w.raw(Bytes(device_.mac.begin(), device_.mac.end())).zeros(2);
  w.raw(Bytes(device_.ipv4.begin(), device_.ipv4.end()));
  Bytes name(device_.name.begin(), device_.name.end());
  name.resize(32, 0);
  name.back() = 0;
  return w.raw(name).bytes();
}

Bytes DeviceFrames::ready_marker() { return LeWriter().raw(kReadyMarker).u8(0x0A).bytes(); }

Bytes DeviceFrames::resync_marker() { return LeWriter().raw(kResyncMarker).u8(0x0A).bytes(); }

Bytes DeviceFrames::block(std::uint8_t type, std::uint8_t flags,
                          std::array<std::uint8_t, 2> tag) const {
  Bytes b{type, flags, tag[0], tag[1]};
  b.insert(b.end(), relay_.session_id.begin(), relay_.session_id.end());
  b.insert(b.end(), relay_.mac.begin(), relay_.mac.end());
  return b;
}

Bytes DeviceFrames::header_only(std::uint8_t type, std::uint8_t flags,
                                std::array<std::uint8_t, 2> tag, std::int64_t length) const {
  LeWriter w;
  w.raw(block(type, flags, tag)).raw(Bytes{0x00, 0x00, 0x05, 0x00});
  w.raw(Bytes(device_.ipv4.begin(), device_.ipv4.end()));
  w.raw(Bytes(device_.mac.begin(), device_.mac.end())).zeros(2);
  w.raw(Bytes(device_.version.begin(), device_.version.end())).zeros(25);
  return w.i32(length).bytes();
}

Bytes DeviceFrames::framed(std::uint8_t type, std::uint8_t flags, std::array<std::uint8_t, 2> tag,
                           const Bytes& payload) const {
  Bytes b = header_only(type, flags, tag, static_cast<std::int64_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes DeviceFrames::status(std::int32_t mode, std::string_view system_name) const {
  LeWriter w;
  w.i32(0);
  w.i32(1).text("model").text("Fake").zeros(11);  // three lists of pairs
  w.i32(0).zeros(11);
  w.i32(0).zeros(11);
  w.i32(0);  // channels
  w.i32(0);  // units
  w.i32(mode).text(system_name).zeros(10).i16(51738).u8(1).zeros(12).text("Track").i32(0);
  w.i32(0);  // slots
  return framed(0x03, 0x00, {0x38, 0x00}, w.bytes());
}

Bytes DeviceFrames::result_definition(std::int32_t command,
                                      const std::vector<TableColumn>& columns) const {
  constexpr std::size_t kEmptyTableLength = 128;
  LeWriter w;
  w.i32(command).i32(0);  // no table texts
  w.i32(static_cast<std::int64_t>(columns.size()));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    w.i32(static_cast<std::int64_t>(c + 1)).u8(0).u8(columns[c].type);
    w.text("").text(columns[c].name).zeros(6);  // no label
  }
  if (w.bytes().size() <= kEmptyTableLength) w.zeros(kEmptyTableLength + 1 - w.bytes().size());
  return framed(0x21, 0x80, {0x38, 0x00}, w.bytes());
}

Bytes DeviceFrames::result_rows(int kind, std::int32_t command,
                                const std::vector<TableColumn>& columns,
                                const std::vector<TableRow>& rows) const {
  LeWriter w;
  w.i32(command).i32(0);  // no parameters
  w.i32(static_cast<std::int64_t>(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    LeWriter image;
    for (std::size_t c = 0; c < columns.size() && c < rows[r].size(); ++c) {
      const TableValue& cell = rows[r][c];
      switch (columns[c].type) {
        case 3:
          image.text(cell.text).u8(0);
          break;
        case 4:
          image.i64(cell.number).u8(0).text("");
          break;
        default:
          image.i32(cell.number).u8(0).text(cell.text);
          break;
      }
    }
    w.i32(static_cast<std::int64_t>(r + 1)).zeros(6);
    w.i32(static_cast<std::int64_t>(image.bytes().size())).raw(image.bytes());
  }
  return framed(static_cast<std::uint8_t>(0x24 + kind), 0x80, {0x38, 0x00}, w.bytes());
}

Bytes DeviceFrames::result_table(std::int32_t command, const std::vector<TableColumn>& columns,
                                 const std::vector<TableRow>& rows) const {
  Bytes b = result_definition(command, columns);
  const Bytes r = result_rows(0, command, columns, rows);
  b.insert(b.end(), r.begin(), r.end());
  return b;
}

Bytes DeviceFrames::table_definition(std::int32_t command, std::string_view column_name) const {
  return result_definition(command, {{std::string(column_name), 1}});
}

Bytes DeviceFrames::empty_table(std::int32_t command) const {
  return framed(0x21, 0x80, {0x38, 0x00}, LeWriter().i32(command).bytes());
}

Bytes DeviceFrames::table_rows(int kind, std::int32_t command,
                               const std::vector<TableCell>& rows) const {
  std::vector<TableRow> typed;
  for (const TableCell& cell : rows) typed.push_back({{cell.value, cell.text}});
  return result_rows(kind, command, {{"", 1}}, typed);
}

Bytes DeviceFrames::value_list(std::int64_t record_id, std::string_view name) const {
  LeWriter w;
  w.i64(record_id).i32(2).text(name).i32(1).i32(1).i64(1'000'000).text("split");
  return framed(0x3B, 0x00, {0x00, 0x00}, w.bytes());
}

Bytes DeviceFrames::record_list(std::int32_t group,
                                const std::vector<std::uint32_t>& numbers) const {
  LeWriter w;
  w.i32(group).i32(static_cast<std::int64_t>(numbers.size()));
  for (const std::uint32_t number : numbers) {
    w.i32(number).zeros(4).i32(1).zeros(6);
    w.u8(1).zeros(1).i16(0).zeros(1).u8(2).zeros(1).i16(3).i16(4);  // status, kind 0, channel
    w.i64(5'000'000).i64(0).i64(0).i64(0x7FFFFFFFFFFFFFFF).i64(0x7FFFFFFFFFFFFFFF);
    w.zeros(20).i16(0).i16(0).u8(0);
  }
  return framed(0x00, 0x80, {0x38, 0x00}, w.bytes());
}

Bytes DeviceFrames::record_update(bool second_kind, std::int64_t record_id, std::int32_t number,
                                  std::string_view text) const {
  LeWriter w;
  w.i64(record_id).i32(number).i16(1).i64(0x7FFFFFFFFFFFFFFF).text(text);
  return framed(second_kind ? 0x52 : 0x51, 0x00, {0x38, 0x00}, w.bytes());
}

Bytes DeviceFrames::detail_list(bool second_kind, std::int32_t record_number) const {
  LeWriter w;
  w.i32(record_number).i32(1);
  w.i32(1).u8(0).i16(2).text("lap").text("1").i32(0);  // one entry, no sub-entries
  w.text("a").text("b").text("c");
  return framed(second_kind ? 0x56 : 0x53, 0x00, {0x38, 0x00}, w.bytes());
}

Bytes DeviceFrames::short_notice() const {
  Bytes b = block(0x00, 0x10, {0x00, 0x00});
  b.resize(67, 0x11);
  return b;
}

Bytes DeviceFrames::long_notice() const {
  Bytes b = block(0x08, 0x02, {0x38, 0x00});
  b.resize(83, 0x22);
  return b;
}

}  // namespace pacenet::tools
