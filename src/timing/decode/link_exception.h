#pragma once
// LinkException: the base of the failures of the timing link (transport and decoder). The link
// worker catches them at its loops and turns them into link events; nothing of the kind leaves a
// worker thread.

#include <stdexcept>
#include <string>

namespace pacenet::timing {

class LinkException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pacenet::timing
