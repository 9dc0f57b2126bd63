#pragma once
// LocalTimeZone: the offset of a time zone from UTC at any instant, and the conversions between
// UTC and the local wall clock. The timing system counts its date-times on the local wall clock;
// the relay keeps every date-time as UTC milliseconds and turns it back into local time only
// when it formats one for a person. Tests make a zone with a fixed offset or their own offset
// function, so results never depend on the machine's zone.
//
// Thread-safety: immutable after construction; safe from any thread as long as the offset
// function is (system() uses localtime_r, which is).

#include <cstdint>
#include <functional>

namespace pacenet::timing {

class LocalTimeZone {
 public:
  // The offset (local minus UTC, in milliseconds) in force at a UTC instant (milliseconds since
  // 1970-01-01T00:00:00Z).
  using OffsetFunction = std::function<std::int64_t(std::int64_t utc_ms)>;

  // REQUIRES: offset_at_utc is callable.
  explicit LocalTimeZone(OffsetFunction offset_at_utc);

  // The process's zone (the TZ environment variable, else the system's).
  static LocalTimeZone system();
  // A zone that is always `offset_ms` ahead of UTC.
  static LocalTimeZone fixed(std::int64_t offset_ms);

  std::int64_t offset_at(std::int64_t utc_ms) const { return offset_(utc_ms); }

  // The UTC instant at which the local wall clock reads `wall_ms` (milliseconds counted from
  // 1970-01-01T00:00 on the wall clock). The offset is the one in force at that instant, not at
  // `wall_ms` read as UTC, so wall times in the hours next to a change of offset come out right.
  // A wall time that occurs twice (clocks set back) gives the earlier instant; one that does not
  // occur (clocks set forward) is read with the offset from before the change.
  std::int64_t wall_to_utc(std::int64_t wall_ms) const;

  // The local wall-clock reading at a UTC instant.
  std::int64_t utc_to_wall(std::int64_t utc_ms) const { return utc_ms + offset_at(utc_ms); }

 private:
  OffsetFunction offset_;
};

}  // namespace pacenet::timing
