#include "timing/model/race_time.h"

#include <fmt/format.h>

namespace pacenet::timing {

std::string RaceTime::to_string() const {
  std::string text = negative() ? "-" : "";
  if (days() > 0) text += fmt::format("{}d ", days());
  text += fmt::format("{:02}:{:02}:{:02}.{:03}", hours(), minutes(), seconds(), millis());
  return text;
}

}  // namespace pacenet::timing
