#pragma once
// LinkServiceHook: an optional part that lives with the link command service: started with it,
// stopped with it, and told the values the link-data side forwards (a record's status code, its
// owner and its id).
//
// Thread-safety: on_forward() is called on the link bus's handler threads; start() and stop() on
// the threads that start and stop the service.

#include <cstdint>

namespace pacenet::timing {

class LinkServiceHook {
 public:
  virtual ~LinkServiceHook() = default;

  virtual void start() = 0;
  virtual void stop() = 0;
  // Must not throw and must not wait for the link.
  virtual void on_forward(std::int32_t status_code, std::int64_t owner_id,
                          std::int64_t record_id) = 0;
};

}  // namespace pacenet::timing
