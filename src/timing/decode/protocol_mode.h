#pragma once
// ProtocolMode: where a link session stands in its conversation with the timing system, and so
// which parsers its decoder offers the received bytes to.
//
// A connection starts with a handshake: the relay announces itself, the device answers with a
// fixed 53-byte header frame (00 00 01 04 ...) naming its MAC, IPv4 address and name, and then
// with a ready marker. Only after that do length-framed frames flow. The decoder has three ways
// of reading (DecoderMode); the session's ten modes map onto them by this table:
//
//   ordinal  ProtocolMode       set by                                    decoder reads
//   0        kAwaitHeader       start-up step after every connect         kHeader (53-byte header)
//   1        kAwaitMarker       the header's handler                      kMarker (ready marker)
//   2        kGeneral           the marker's handler, data handlers       kGeneral (parser chain)
//   3        kSwitched          sending a ModeSwitchCommand               kGeneral
//   4..9     kReserved4..9      nothing yet                               kGeneral
//
// Why so: the header is decoded only in the decoder's first special mode and the header's
// handler must see it, so the session's first mode (the one every connect starts in) has to be
// that decoder mode; the header handler then moves on to ordinal 1, whose handler reads the
// marker message that carries the kept header, so ordinal 1 is the marker mode; every other
// mode is the general chain, as the decoder reads "any other mode".

#include <array>
#include <cstdint>

#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class ProtocolMode : std::uint8_t {
  kAwaitHeader,
  kAwaitMarker,
  kGeneral,
  kSwitched,
  kReserved4,
  kReserved5,
  kReserved6,
  kReserved7,
  kReserved8,
  kReserved9,
};

template <>
struct EnumTraits<ProtocolMode> {
  static constexpr std::string_view kTypeName = "ProtocolMode";
  static constexpr std::array<EnumEntry<ProtocolMode>, 10> kEntries{{
      {ProtocolMode::kAwaitHeader, "AWAIT_HEADER"},
      {ProtocolMode::kAwaitMarker, "AWAIT_MARKER"},
      {ProtocolMode::kGeneral, "GENERAL"},
      {ProtocolMode::kSwitched, "SWITCHED"},
      {ProtocolMode::kReserved4, "RESERVED_4"},
      {ProtocolMode::kReserved5, "RESERVED_5"},
      {ProtocolMode::kReserved6, "RESERVED_6"},
      {ProtocolMode::kReserved7, "RESERVED_7"},
      {ProtocolMode::kReserved8, "RESERVED_8"},
      {ProtocolMode::kReserved9, "RESERVED_9"},
  }};
};

// How the decoder reads in a protocol mode.
enum class DecoderMode : std::uint8_t {
  kGeneral,  // the fixed chain of frame parsers, then the notice parser, then resynchronisation
  kHeader,   // only the 53-byte header frame
  kMarker,   // only the ready marker (or its time-out)
};

constexpr DecoderMode decoder_mode_for(ProtocolMode mode) {
  switch (mode) {
    case ProtocolMode::kAwaitHeader:
      return DecoderMode::kHeader;
    case ProtocolMode::kAwaitMarker:
      return DecoderMode::kMarker;
    default:
      return DecoderMode::kGeneral;
  }
}

}  // namespace pacenet::timing
