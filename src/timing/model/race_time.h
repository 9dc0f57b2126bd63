#pragma once
// RaceTime: a race-time value, a signed count of milliseconds, split into days, hours, minutes,
// seconds and milliseconds and written as text for people and for the cloud side.
//
// A negative value keeps its sign: race times are also differences (a gap behind the leader, a
// correction), and those are legitimately negative. The parts are those of the magnitude and the
// text carries a leading "-", so -1 ms reads "-00:00:00.001" and the split never mixes signs.
// Every 64-bit count is accepted, the most negative one included.
//
// Thread-safety: a value type; const use from several threads is safe.

#include <compare>
#include <cstdint>
#include <string>

namespace pacenet::timing {

class RaceTime {
 public:
  static constexpr std::int64_t kMillisPerSecond = 1'000;
  static constexpr std::int64_t kMillisPerMinute = 60'000;
  static constexpr std::int64_t kMillisPerHour = 3'600'000;
  static constexpr std::int64_t kMillisPerDay = 86'400'000;

  constexpr RaceTime() = default;
  constexpr explicit RaceTime(std::int64_t total_ms) : total_ms_(total_ms) {}

  constexpr std::int64_t total_ms() const { return total_ms_; }
  constexpr bool negative() const { return total_ms_ < 0; }

  // The parts of the magnitude: whole days, then hours 0..23, minutes 0..59, seconds 0..59 and
  // milliseconds 0..999.
  constexpr std::int64_t days() const {
    return static_cast<std::int64_t>(magnitude() / kMillisPerDay);
  }
  constexpr int hours() const { return part(kMillisPerHour, 24); }
  constexpr int minutes() const { return part(kMillisPerMinute, 60); }
  constexpr int seconds() const { return part(kMillisPerSecond, 60); }
  constexpr int millis() const { return part(1, 1'000); }

  // "HH:MM:SS.mmm", preceded by the days and "d " when there is at least one whole day, and by
  // "-" when negative: 0 gives "00:00:00.000", 86'400'000 gives "1d 00:00:00.000", -59'999
  // gives "-00:00:59.999".
  std::string to_string() const;

  friend constexpr auto operator<=>(const RaceTime&, const RaceTime&) = default;

 private:
  constexpr std::uint64_t magnitude() const {
    return total_ms_ < 0 ? 0 - static_cast<std::uint64_t>(total_ms_)
                         : static_cast<std::uint64_t>(total_ms_);
  }
  constexpr int part(std::int64_t unit, std::int64_t count) const {
    return static_cast<int>(magnitude() / static_cast<std::uint64_t>(unit) %
                            static_cast<std::uint64_t>(count));
  }

  std::int64_t total_ms_ = 0;
};

}  // namespace pacenet::timing
