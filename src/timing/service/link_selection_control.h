#pragma once
// LinkSelectionControl: what the link-data coordinator's handlers do to the link command service.
// The service keeps the operator's selected record and the link's count and hook; the
// coordinator sits below it (it is made by the service) and reaches it only through this
// interface, so it can be tested without the service.
//
// Thread-safety: implementations must accept every call from any thread, in particular from the
// link bus's handler threads, and none may block on a link reply: select_record() only records
// the selection and hands its activation to the service's own worker.

#include <cstdint>
#include <memory>

namespace pacenet::timing {

class TimingLinkSession;

class LinkSelectionControl {
 public:
  // The selected id that means "nothing selected".
  static constexpr std::int64_t kNoSelection = -1;

  virtual ~LinkSelectionControl() = default;

  // Makes `record_id` the selected record; kNoSelection clears the selection. Returns whether
  // the link is enabled (a disabled link changes nothing but a clear). Never waits for the link.
  virtual bool select_record(std::int64_t record_id) = 0;
  // The selected record's id, or kNoSelection.
  virtual std::int64_t get_selected_id() const = 0;
  // Asks the store for its count of records again, for those who show it.
  virtual void refresh_count() = 0;
  // Hands the three values on to the service's start/stop hook unchanged; nothing when there is
  // no hook. The coordinator passes a status code of the record, the record's owner id
  // (kNoSelection when it has none) and the record's id.
  virtual void forward_to_hook(std::int32_t status_code, std::int64_t owner_id,
                               std::int64_t record_id) = 0;
  // The session that link data currently comes from (the link manager's connected session), or
  // null when there is none.
  virtual std::shared_ptr<TimingLinkSession> current_session() const = 0;
};

}  // namespace pacenet::timing
