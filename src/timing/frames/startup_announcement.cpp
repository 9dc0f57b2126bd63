#include "timing/frames/startup_announcement.h"

#include <algorithm>
#include <string>

#include "runtime/char_text.h"
#include "timing/frames/command_encoding_exception.h"
#include "timing/frames/frame_writer.h"

namespace pacenet::timing {

StartupAnnouncement::StartupAnnouncement(const LocalIdentity& local, LinkKind kind,
                                         const Charset& charset, std::string_view name)
    : local_(local),
      variant_(kind == LinkKind::kFirstKind ? kFirstKindVariant : kOtherKindVariant) {
  const std::vector<std::uint8_t> encoded =
      charset.encode(runtime::char_substr(name, 0, kMaxNameChars));
  if (encoded.size() >= kNameFieldSize) {
    throw CommandEncodingException(kMessageName, "name",
                                   "takes " + std::to_string(encoded.size()) + " bytes in " +
                                       charset.name() + ", more than the " +
                                       std::to_string(kNameFieldSize - 1) + " its field holds");
  }
  std::copy(encoded.begin(), encoded.end(), name_field_.begin());
}

std::vector<std::uint8_t> StartupAnnouncement::encode() const {
  return FrameWriter::build(kFrameSize, [&](FrameWriter& writer) {
    writer.skip(2).u8(0x01).u8(0x04).u8(variant_).u8(0x03).skip(3);
    writer.bytes(local_.session_id).skip(2).bytes(local_.mac).bytes(name_field_);
  });
}

}  // namespace pacenet::timing
