#include "timing/discovery/discovery_probe.h"

namespace pacenet::timing {
namespace {

// Little-endian throughout.
constexpr std::array<std::uint8_t, DiscoveryProbe::kSize> kProbe{
    0x8E,        // start of record
    0x00,        // version
    0x31, 0x00,  // record length, 49
    0x80, 0xEF,  // check field, fixed
    0x00, 0x00,  // flags
    0x01, 0x00,  // record type 1
    // Field requests: field number, then length 0 (fields 1 to 14).
    0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00,  //
    0x08, 0x00, 0x09, 0x00, 0x0A, 0x00, 0x0B, 0x00, 0x0C, 0x00, 0x0D, 0x00, 0x0E, 0x00,  //
    0x0F, 0x08,                                      // field 15, length 8
    0x20, 0xDC, 0x2F, 0x21, 0x64, 0xFE, 0x04, 0x00,  // its value
    0x8F,                                            // end of record
};

}  // namespace

std::span<const std::uint8_t, DiscoveryProbe::kSize> DiscoveryProbe::bytes() { return kProbe; }

}  // namespace pacenet::timing
