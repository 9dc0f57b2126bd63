#pragma once
// LinkStreamException: the decoder found a frame but could not read it (or could not cut it).
// It carries the first failure's text and that failure as its cause. By the time it is thrown the
// frame, or at least its header, has left the accumulator, so reading goes on behind it.

#include <exception>
#include <string>

#include "timing/decode/link_exception.h"

namespace pacenet::timing {

class LinkStreamException : public LinkException {
 public:
  explicit LinkStreamException(const std::string& message, std::exception_ptr cause = nullptr)
      : LinkException(message), cause_(std::move(cause)) {}

  // The failure that the decoder caught, or null.
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

}  // namespace pacenet::timing
