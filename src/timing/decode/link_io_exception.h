#pragma once
// LinkIoException: reading from or writing to the link's connection failed; fault() says how, so
// the reader loop can tell a quiet peer (kTimeout: it pauses and reads on) from a lost link.

#include <array>
#include <cstdint>
#include <string>

#include "timing/decode/link_exception.h"
#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class LinkIoFault : std::uint8_t {
  kEndOfStream,  // the peer closed its side; nothing more will arrive
  kTimeout,      // no byte arrived (or could be sent) within the socket's time-out
  kSocket,       // the connection was reset, or the socket was shut down or closed under us
  kOther,        // any other input/output failure
};

template <>
struct EnumTraits<LinkIoFault> {
  static constexpr std::string_view kTypeName = "LinkIoFault";
  static constexpr std::array<EnumEntry<LinkIoFault>, 4> kEntries{{
      {LinkIoFault::kEndOfStream, "END_OF_STREAM"},
      {LinkIoFault::kTimeout, "TIMEOUT"},
      {LinkIoFault::kSocket, "SOCKET"},
      {LinkIoFault::kOther, "OTHER"},
  }};
};

class LinkIoException : public LinkException {
 public:
  LinkIoException(LinkIoFault fault, const std::string& message)
      : LinkException(message), fault_(fault) {}

  LinkIoFault fault() const { return fault_; }

 private:
  LinkIoFault fault_;
};

}  // namespace pacenet::timing
