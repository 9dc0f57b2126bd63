#pragma once
// LinkCommandService: the blocking request-and-reply front of the timing link. The operator
// interfaces and the application shell call it to ask the timing system for a record and to act
// on the answer: it sends a request over a link session, waits for the matching reply with a
// one-shot listener registered at the link-data coordinator, checks the store and hands the
// record to the upload worker. It also keeps the operator's selected record (one at a time), the
// link's enabled switch (persisted), and it owns the link manager and the link-data coordinator.
//
// One reply wait: a listener is registered at the coordinator, the request is sent (see
// link_request_table.h for which send operation each request uses), the caller waits up to its
// time-out on the clock, and the listener is removed whatever happens. A reply that does not come
// in time, a link that drops meanwhile, a request the session cannot send and a stopping service
// all end the wait with LinkCommandException (fault() says which, cause() holds the listener's
// error). A reply nobody waits for meets no listener and changes nothing.
//
// Selection: select_record() only records the choice and returns; one selection thread, started
// by start() and joined by stop(), activates the latest selection (fetches the record and its
// parent, subscribes to its live results). A newer selection cuts short the waits of an older one
// still being activated, so the latest always wins and no thread is made per call. The selected
// record is also the store's current record: a summary reply makes the link-data side select the
// store's current record again, which then changes nothing. An activation that fails (the record
// or its parent unknown, a reply missing) publishes SELECTION_FAILED and keeps its id as the last
// failed one.
//
// fetch_record_full() sends one per-entry request per entry that the store counts for the record:
// the count is capped at max_chained_entries and the whole fetch has one deadline
// (chained_fetch_deadline), each wait being shortened to what is left of it.
//
// Thread-safety: every public method may be called from any thread. The fetch operations block
// their caller until the reply (so never call them on the link bus's threads; the coordinator only
// calls the LinkSelectionControl operations, which do not wait). stop() must not run on a link
// bus thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "runtime/clock.h"
#include "runtime/event_bus.h"
#include "timing/link/link_manager.h"
#include "timing/link/timing_link_session.h"
#include "timing/service/link_command_exception.h"
#include "timing/service/link_data_coordinator.h"
#include "timing/service/link_data_sink.h"
#include "timing/service/link_record_store.h"
#include "timing/service/link_request_table.h"
#include "timing/service/link_selection_control.h"
#include "timing/service/link_service_hook.h"
#include "timing/service/link_settings_source.h"
#include "timing/service/link_upload_queue.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::timing {

struct LinkCommandServiceSettings {
  static constexpr const char* kDefaultEnabledKey = "link.enabled";

  // The time-out of a reply wait when the caller gives none; also every wait of a selection.
  runtime::Millis reply_timeout{40'000};
  // fetch_record_full: at most this many per-entry requests, whatever the store counts.
  std::int32_t max_chained_entries = 1'000;
  // fetch_record_full: the longest the whole chain of waits may take.
  runtime::Millis chained_fetch_deadline{600'000};
  // The stored setting that keeps the link's enabled switch (absent: enabled).
  std::string enabled_key = kDefaultEnabledKey;
  // host or host:port of the timing device that start() connects to; empty: none.
  std::string link_address;
  // The link manager the service makes (sessions, reconnection, discovery).
  LinkManagerSettings manager;
  LinkDataCoordinatorSettings coordinator;
  // The name of the selection thread.
  std::string selection_thread_name = "link-selection";
  // How long a stop waits for what the link already received to be stored and acknowledged.
  runtime::Millis drain_timeout{10'000};
};

class LinkCommandService final : public LinkSelectionControl {
 public:
  // No record selected.
  static constexpr std::int64_t kNone = kNoSelection;

  // Makes the link manager and the link-data coordinator (which subscribes to the link bus at
  // once). Reads the enabled switch from `settings_source` (absent: enabled; a database failure
  // or a stored text that is no boolean is logged and reads as enabled). Every reference, and
  // `sink` and `data_bus` when given, must outlive this object; the link-data coordinator hands
  // the link data to `sink` and its data events to `data_bus` (either may be null).
  LinkCommandService(LinkRecordStore& store, LinkUploadQueue& upload,
                     LinkSettingsSource& settings_source, runtime::EventBus& application_bus,
                     LinkDataSink* sink = nullptr, runtime::EventBus* data_bus = nullptr,
                     LinkCommandServiceSettings settings = {},
                     runtime::Clock& clock = runtime::SystemClock::instance());
  // Calls stop().
  ~LinkCommandService() override;
  LinkCommandService(const LinkCommandService&) = delete;
  LinkCommandService& operator=(const LinkCommandService&) = delete;

  // Starts the upload worker, the hook, the selection thread and, when a link address is set, the
  // link (a failed connect is logged and left to the link manager's reconnector; a host name that
  // does not resolve yet, as at boot before the network is up, is tried again on a thread of the
  // service after a reconnect period, the pause doubling up to kMaxLookupPause). Does nothing when
  // started already. Throws std::logic_error after stop().
  void start();
  // The first part of a stop that loses nothing: no link is opened or reconnected any more, every
  // session stops reading, and what was read is stored and acknowledged (within
  // settings.drain_timeout; what could not be is logged with its count). The links stay open
  // until stop(). Safe to call more than once; stop() runs it when it has not run.
  void drain();
  // drain(); then ends every wait under way (their callers get kStopped), joins the selection
  // thread, stops the coordinator, the hook, the upload worker and the link manager. Safe to call
  // more than once.
  void stop();

  // The fetch operations. `session` must be connected; `timeout` defaults to
  // settings.reply_timeout. Each throws LinkCommandException on failure; what the store or the
  // upload queue throws passes through.
  //
  // With `wait`: waits for a summary after the summary request. Then the record must be stored
  // and known to the repository; returns its new RECORD queue row.
  LinkQueuedEntry fetch_record(const std::shared_ptr<TimingLinkSession>& session,
                               std::int64_t record_id, bool wait = true,
                               std::optional<runtime::Millis> timeout = std::nullopt);
  // The record found by its first key `key`: its parent is queued first when it needs to be,
  // then the request by first key is awaited. Returns the FIRST_KEY row of the record found.
  LinkQueuedEntry fetch_record_by_first_key(const std::shared_ptr<TimingLinkSession>& session,
                                            std::int64_t key,
                                            std::optional<runtime::Millis> timeout = std::nullopt);
  // The same by the second key and the request by second key.
  LinkQueuedEntry fetch_record_by_second_key(const std::shared_ptr<TimingLinkSession>& session,
                                             std::int64_t key,
                                             std::optional<runtime::Millis> timeout = std::nullopt);
  // As fetch_record_by_first_key, but the row queued is one COUNTED row for (the id of the record
  // found, count). None for key kNone and when the repository does not know the parent (logged; no
  // failure); LinkCommandException (kNotStored) when the record found is not stored once the reply
  // came.
  std::optional<LinkQueuedEntry> fetch_record_counted(
      const std::shared_ptr<TimingLinkSession>& session, std::int64_t key, std::int32_t count,
      std::optional<runtime::Millis> timeout = std::nullopt);
  // The chained fetch of the record `record_id`: its parent first when needed, then the live,
  // second-key and three detail requests, then one per-entry request per stored entry (capped).
  // Returns the FULL row for (record_id, value); none for kNone and when the repository does not
  // know the parent (logged).
  std::optional<LinkQueuedEntry> fetch_record_full(
      const std::shared_ptr<TimingLinkSession>& session, std::int64_t record_id, std::int32_t value,
      std::optional<runtime::Millis> timeout = std::nullopt);

  // LinkSelectionControl. select_record() returns at once (see the header comment).
  bool select_record(std::int64_t record_id) override;
  std::int64_t get_selected_id() const override;
  // Asks the store for its count and keeps it (last_store_count()); a failure is logged.
  void refresh_count() override;
  // Hands the values to the hook unchanged; nothing without a hook.
  void forward_to_hook(std::int32_t status_code, std::int64_t owner_id,
                       std::int64_t record_id) override;
  // The link manager's connected session, or null.
  std::shared_ptr<TimingLinkSession> current_session() const override;

  // The id whose activation failed last; 0 once one succeeded (and at first).
  std::int64_t get_last_failed_id() const;
  bool is_enabled() const;
  // Persists the switch, publishes LINK_ENABLED_CHANGED, then selects the newest stored record
  // (enabled) or clears the selection (disabled). With `ask` and a connected session, sends the
  // summary request and returns its sequence number.
  std::optional<std::int32_t> set_enabled(bool enabled, bool ask);
  // The store's count of records (asks the store now).
  std::int64_t store_count();
  // The count of the last store_count() or refresh_count(); -1 before the first.
  std::int64_t last_store_count() const { return last_count_.load(); }
  // Publishes AppControlEvent EXIT asynchronously on the application bus.
  void request_exit();
  // The hook started and stopped with the service; null removes it. Set it before start().
  void set_hook(std::shared_ptr<LinkServiceHook> hook);

  // The two live-subscription handles of the active selection (-1: none).
  std::int32_t first_handle() const;
  std::int32_t second_handle() const;
  // How many reply waits are under way.
  std::size_t waits_in_flight() const;

  LinkManager& get_link_manager() { return *link_manager_; }
  LinkDataCoordinator& get_coordinator() { return *coordinator_; }
  LinkValueNormalizer& get_normalizer() { return coordinator_->normalizer(); }
  LinkRecordStore& get_store() { return store_; }
  // How often start() and its retries have tried to make a session of the link address.
  std::uint64_t link_address_attempts() const { return link_address_attempts_.load(); }
  const LinkCommandServiceSettings& settings() const { return settings_; }

 private:
  struct Wait;
  struct Activation {
    std::int64_t record_id = kNone;
    std::uint64_t generation = 0;
  };

  runtime::Millis timeout_or_default(std::optional<runtime::Millis> timeout) const;
  // One reply wait: register, send, wait up to `wait_for`, remove. Returns the request's
  // sequence number. With `generation` the wait belongs to that selection's activation and ends
  // early (SelectionSuperseded) once a newer selection is made.
  std::int32_t request(const std::shared_ptr<TimingLinkSession>& session, LinkRequest request,
                       const LinkRequestArgs& args, runtime::Millis wait_for,
                       std::optional<std::uint64_t> generation);
  // Queues a request nothing answers; none (logged) when it was not sent.
  std::optional<std::int32_t> send_only(TimingLinkSession& session, LinkRequest request,
                                        const LinkRequestArgs& args);
  // Ends the waits of selections older than `older_than`; every wait when none (stopping).
  void cut_short(std::optional<std::uint64_t> older_than, const std::string& why);
  void check_running() const;

  LinkQueuedEntry fetch_record_in(const std::shared_ptr<TimingLinkSession>& session,
                                  std::int64_t record_id, bool wait, runtime::Millis timeout,
                                  std::optional<std::uint64_t> generation);
  // The record's parent, which must be stored; none when the repository does not know it and
  // `fail_when_unknown` is clear.
  std::optional<LinkStoredRecord> parent_for_fetch(const LinkStoredRecord& record,
                                                   bool fail_when_unknown);
  void queue_parent_first(const std::shared_ptr<TimingLinkSession>& session, std::int64_t parent_id,
                          runtime::Millis timeout, std::optional<std::uint64_t> generation);
  std::optional<LinkQueuedEntry> fetch_by_key(const std::shared_ptr<TimingLinkSession>& session,
                                              std::int64_t key, bool first_key,
                                              bool fail_when_unknown, runtime::Millis timeout,
                                              std::optional<std::uint64_t> generation,
                                              std::int64_t& found_id, bool queue_found = true);

  void run_selection(std::stop_token stop);
  void activate(const Activation& activation);
  bool superseded(const Activation& activation) const;
  void cancel_subscriptions(std::int64_t active_id, std::int32_t first, std::int32_t second);
  // Keeps a live-subscription handle for the activation, or cancels it when the selection moved
  // on meanwhile.
  void keep_handle(const Activation& activation, bool first, std::optional<std::int32_t> handle);
  void selection_failed(std::int64_t record_id);
  // Makes the session of the link address and connects it, or hands it to the reconnector.
  // False when the host name did not resolve (worth another try); true when done, also for an
  // address that can never work (logged).
  bool open_link();
  void retry_open_link(std::stop_token stop);

  // Longest pause between two look-ups of a link host name that does not resolve.
  static constexpr runtime::Millis kMaxLookupPause{60'000};
  void announce(AppControlKind kind);

  LinkRecordStore& store_;
  LinkUploadQueue& upload_;
  LinkSettingsSource& settings_source_;
  runtime::EventBus& application_bus_;
  const LinkCommandServiceSettings settings_;
  runtime::Clock& clock_;
  Poco::Logger& log_;
  Poco::Logger& unknown_log_;  // the lines about records the repository does not know
  std::atomic<bool> enabled_{true};
  std::atomic<std::int64_t> last_count_{-1};
  std::atomic<std::uint64_t> link_address_attempts_{0};
  // Why the link host did not resolve last time; empty once it did. Used by start() and then
  // only by the retry thread it makes.
  std::string unresolved_cause_;

  std::unique_ptr<LinkManager> link_manager_;
  LinkDataSink* const sink_;
  std::unique_ptr<LinkDataCoordinator> coordinator_;

  mutable std::mutex mutex_;
  std::condition_variable_any selection_cv_;
  std::int64_t selected_id_ = kNone;       // guarded by mutex_
  std::int64_t active_id_ = kNone;         // guarded by mutex_; owns the two handles
  std::int32_t first_handle_ = -1;         // guarded by mutex_
  std::int32_t second_handle_ = -1;        // guarded by mutex_
  std::int64_t last_failed_id_ = 0;        // guarded by mutex_
  std::uint64_t generation_ = 0;           // guarded by mutex_; bumped by every selection
  std::optional<Activation> pending_;      // guarded by mutex_
  std::set<std::shared_ptr<Wait>> waits_;  // guarded by mutex_
  std::shared_ptr<LinkServiceHook> hook_;  // guarded by mutex_
  bool started_ = false;                   // guarded by mutex_
  bool stopped_ = false;                   // guarded by mutex_
  bool drained_ = false;                   // guarded by control_mutex_

  std::mutex control_mutex_;       // serialises start() and stop()
  std::jthread selection_thread_;  // guarded by control_mutex_
  std::jthread link_thread_;       // guarded by control_mutex_; retries an unresolved host
};

}  // namespace pacenet::timing
