#include "timing/frames/module_directory_reply.h"

#include "timing/frames/frame_writer.h"

namespace pacenet::timing {
namespace {

constexpr std::size_t kDirectorySize = 200;
constexpr std::array<std::size_t, 6> kNameLengths{11, 20, 21, 18, 21, 16};
constexpr std::array<std::uint8_t, 8> kFixedGroup{0x0A, 0x00, 0x0F, 0xAF, 0x01, 0x00, 0x00, 0x00};

constexpr bool names_fit_the_layout() {
  for (std::size_t i = 0; i < kNameLengths.size(); ++i) {
    if (ModuleDirectoryReply::kModules[i].name.size() != kNameLengths[i]) return false;
  }
  return true;
}
static_assert(names_fit_the_layout());

constexpr std::size_t directory_size() {
  std::size_t size = 1 + 4 + 4;
  for (const auto& module : ModuleDirectoryReply::kModules) size += 2 + 4 + module.name.size() + 8;
  return size;
}
static_assert(directory_size() == kDirectorySize);
static_assert(63 + 6 + 2 + 8 + 4 + kDirectorySize == ModuleDirectoryReply::kFrameSize);

}  // namespace

std::vector<std::uint8_t> ModuleDirectoryReply::encode() const {
  return FrameWriter::build(kFrameSize, [&](FrameWriter& writer) {
    writer.u8(0x11).u8(0x10).skip(2);
    writer.bytes(address_.peer_ipv4).bytes(address_.peer_mac).skip(4);
    writer.bytes(address_.session_id).bytes(address_.local_mac);
    writer.skip(5).u8(0x05).skip(25);
    writer.i32(static_cast<std::int32_t>(kPayloadSize));
    writer.bytes(address_.local_mac).skip(2).bytes(kFixedGroup).bytes(address_.session_id);
    writer.u8(0x16).i32(static_cast<std::int32_t>(kModules.size()));
    for (const auto& module : kModules) {
      writer.u16(module.code).i32(static_cast<std::int32_t>(module.name.size()));
      writer.bytes({reinterpret_cast<const std::uint8_t*>(module.name.data()), module.name.size()});
      writer.u8(0x01).skip(7);
    }
    writer.skip(4);
  });
}

}  // namespace pacenet::timing
