#pragma once
// AppControlEvent: the notice that parts of the relay publish on the application event bus to say
// that something happened or that the program must end. It carries its kind and nothing else.
// The main object ends the program on AppControlKind::kExit only; kShutdown tells the other
// subscribers that the shutdown has begun.
//
// Thread-safety: immutable; safe to share between threads.

#include "timing/service/app_control_kind.h"

namespace pacenet::timing {

class AppControlEvent final {
 public:
  explicit constexpr AppControlEvent(AppControlKind kind) : kind_(kind) {}

  constexpr AppControlKind kind() const { return kind_; }

  friend constexpr bool operator==(const AppControlEvent&, const AppControlEvent&) = default;

 private:
  AppControlKind kind_;
};

}  // namespace pacenet::timing
