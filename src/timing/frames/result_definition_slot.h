#pragma once
// ResultDefinitionSlot: where a sent query command keeps the table definition that answered it,
// between the definition frame and the rows frames. The definition parser sets it and the rows
// parser reads it, both on the link's reader thread, while other threads may hold the command;
// a later definition for the same command replaces the earlier one.
//
// Thread-safety: safe for concurrent access.

#include <memory>
#include <mutex>

#include "timing/model/result_definition.h"

namespace pacenet::timing {

class ResultDefinitionSlot {
 public:
  ResultDefinitionSlot() = default;
  ResultDefinitionSlot(const ResultDefinitionSlot&) = delete;
  ResultDefinitionSlot& operator=(const ResultDefinitionSlot&) = delete;

  // The definition stored last, or nullptr before the first.
  std::shared_ptr<const ResultDefinition> get() const {
    std::lock_guard lock(mutex_);
    return definition_;
  }
  void set(std::shared_ptr<const ResultDefinition> definition) {
    std::lock_guard lock(mutex_);
    definition_ = std::move(definition);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ResultDefinition> definition_;  // guarded by mutex_
};

}  // namespace pacenet::timing
