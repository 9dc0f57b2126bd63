#include "timing/model/local_time_zone.h"

#include <time.h>

#include <stdexcept>
#include <utility>

namespace pacenet::timing {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

LocalTimeZone::LocalTimeZone(OffsetFunction offset_at_utc) : offset_(std::move(offset_at_utc)) {
  if (!offset_) throw std::invalid_argument("LocalTimeZone: no offset function");
}

LocalTimeZone LocalTimeZone::system() {
  return LocalTimeZone([](std::int64_t utc_ms) -> std::int64_t {
    const auto seconds = static_cast<time_t>(floor_div(utc_ms, 1000));
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
  });
}

LocalTimeZone LocalTimeZone::fixed(std::int64_t offset_ms) {
  return LocalTimeZone([offset_ms](std::int64_t) { return offset_ms; });
}

std::int64_t LocalTimeZone::wall_to_utc(std::int64_t wall_ms) const {
  // Offsets change at most once within a day either side of any wall time, so the offsets a day
  // before and a day after are the only candidates.
  const std::int64_t before = offset_at(wall_ms - kDayMs);
  const std::int64_t after = offset_at(wall_ms + kDayMs);
  const std::int64_t with_before = wall_ms - before;
  const std::int64_t with_after = wall_ms - after;
  const bool before_fits = offset_at(with_before) == before;
  const bool after_fits = offset_at(with_after) == after;
  if (before_fits && after_fits) return with_before < with_after ? with_before : with_after;
  if (after_fits) return with_after;
  return with_before;
}

}  // namespace pacenet::timing
