#pragma once
// LinkCommandException: a request of the link command service failed: no session to send on, the
// request could not be queued, the reply did not come in time or the link dropped while it was
// awaited, the record is not in the store, or the service is stopping. fault() says which, so an
// operator interface can answer in its own words; cause() holds the failure it came from, if any.

#include <array>
#include <cstdint>
#include <exception>
#include <string>

#include "timing/decode/link_exception.h"
#include "timing/model/enum_table.h"

namespace pacenet::timing {

enum class LinkCommandFault : std::uint8_t {
  kNoSession,      // no session, or its link is not up
  kNotSent,        // the session refused or dropped the request
  kTimeout,        // the reply did not come within the time-out
  kAborted,        // the link dropped while the reply was awaited
  kNotStored,      // the record (or its parent) is not in the store
  kUnknownParent,  // the record's parent is not known to the repository
  kDeadline,       // a chained fetch did not finish within its overall deadline
  kStopped,        // the service is stopping or stopped
};

template <>
struct EnumTraits<LinkCommandFault> {
  static constexpr std::string_view kTypeName = "LinkCommandFault";
  static constexpr std::array<EnumEntry<LinkCommandFault>, 8> kEntries{{
      {LinkCommandFault::kNoSession, "NO_SESSION"},
      {LinkCommandFault::kNotSent, "NOT_SENT"},
      {LinkCommandFault::kTimeout, "TIMEOUT"},
      {LinkCommandFault::kAborted, "ABORTED"},
      {LinkCommandFault::kNotStored, "NOT_STORED"},
      {LinkCommandFault::kUnknownParent, "UNKNOWN_PARENT"},
      {LinkCommandFault::kDeadline, "DEADLINE"},
      {LinkCommandFault::kStopped, "STOPPED"},
  }};
};

class LinkCommandException : public LinkException {
 public:
  LinkCommandException(LinkCommandFault fault, const std::string& message,
                       std::exception_ptr cause = nullptr)
      : LinkException(message), fault_(fault), cause_(std::move(cause)) {}

  LinkCommandFault fault() const { return fault_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  LinkCommandFault fault_;
  std::exception_ptr cause_;
};

}  // namespace pacenet::timing
