#pragma once
// LinkSessionHandle: what the link manager and the link command service need of a session to
// hold it, whichever its kind: connect it, take it down, know its host and kind and whether its
// link is up.
//
// Thread-safety: implementations are safe from any thread.

#include <string>

#include "timing/model/link_kind.h"

namespace pacenet::timing {

class LinkSessionHandle {
 public:
  virtual ~LinkSessionHandle() = default;

  virtual void connect() = 0;
  virtual void disconnect() = 0;
  virtual const std::string& get_host() const = 0;
  virtual LinkKind get_link_kind() const = 0;
  virtual bool is_link_connected() const = 0;
  virtual void reconnect() = 0;
  virtual void close() = 0;
};

}  // namespace pacenet::timing
