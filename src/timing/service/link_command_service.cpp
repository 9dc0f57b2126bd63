#include "timing/service/link_command_service.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/logging.h"
#include "runtime/thread_name.h"
#include "timing/decode/link_io_exception.h"
#include "timing/frames/command_encoding_exception.h"
#include "timing/link/link_session_event.h"
#include "timing/service/app_control_event.h"

namespace pacenet::timing {
namespace {

// A newer selection (or a clear) took over while an activation ran; the activation just ends.
struct SelectionSuperseded {};

runtime::Millis scaled(runtime::Millis timeout, int factor) {
  const auto limit = runtime::Millis::max().count() / std::max(factor, 1);
  return runtime::Millis(std::min(timeout.count(), limit) * factor);
}

}  // namespace

// One reply wait under way, so that stop() and a newer selection can end it early.
struct LinkCommandService::Wait {
  std::shared_ptr<OneShotReplyListener> listener;
  std::optional<std::uint64_t> generation;  // the selection it belongs to; none: a caller's
  bool cut = false;                         // guarded by mutex_; ended by cut_short()
  bool stopping = false;                    // guarded by mutex_; ended because of stop()
};

LinkCommandService::LinkCommandService(LinkRecordStore& store, LinkUploadQueue& upload,
                                       LinkSettingsSource& settings_source,
                                       runtime::EventBus& application_bus, LinkDataSink* sink,
                                       runtime::EventBus* data_bus,
                                       LinkCommandServiceSettings settings, runtime::Clock& clock)
    : store_(store),
      upload_(upload),
      settings_source_(settings_source),
      application_bus_(application_bus),
      settings_(std::move(settings)),
      clock_(clock),
      log_(runtime::get_logger("timing.link.command")),
      unknown_log_(runtime::get_logger("timing.link.command.unknown")),
      sink_(sink) {
  try {
    enabled_.store(settings_source_.get_bool(settings_.enabled_key).value_or(true));
  } catch (const std::exception& e) {
    log_.warning(fmt::format("Link switch {} not readable ({}); the link stays enabled",
                             settings_.enabled_key, e.what()));
  }
  LinkManagerSettings manager = settings_.manager;
  // Where link data is stored, a frame that carries it is acknowledged once it is.
  if (sink) manager.session.acknowledge_after_storing = true;
  link_manager_ = std::make_unique<LinkManager>(std::move(manager));
  coordinator_ = std::make_unique<LinkDataCoordinator>(link_manager_->get_link_bus(), sink, this,
                                                       &application_bus_, data_bus, clock_,
                                                       settings_.coordinator);
}

LinkCommandService::~LinkCommandService() { stop(); }

void LinkCommandService::start() {
  std::lock_guard control(control_mutex_);
  std::shared_ptr<LinkServiceHook> hook;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) throw std::logic_error("the link command service was stopped; it cannot start");
    if (started_) return;
    started_ = true;
    hook = hook_;
  }
  upload_.start();
  if (hook) hook->start();
  selection_thread_ = std::jthread([this](std::stop_token stop) { run_selection(stop); });

  if (settings_.link_address.empty()) {
    log_.information("Link command service started; no link address is set");
    return;
  }
  if (!open_link()) {
    link_thread_ = std::jthread([this](std::stop_token stop) { retry_open_link(stop); });
  }
}

bool LinkCommandService::open_link() {
  link_address_attempts_.fetch_add(1);
  std::shared_ptr<TimingLinkSession> session;
  try {
    session = link_manager_->parse_link_address(settings_.link_address);
  } catch (const LinkIoException& e) {
    // Told once, and again only when the answer changes: a name that stays unknown must not
    // fill the log.
    const std::string line =
        fmt::format("Link address {} does not resolve yet ({}); trying again, at most every {} ms",
                    settings_.link_address, e.what(), kMaxLookupPause.count());
    if (e.what() != unresolved_cause_) {
      log_.warning(line);
    } else {
      log_.debug(line);
    }
    unresolved_cause_ = e.what();
    return false;
  } catch (const std::exception& e) {
    log_.error(fmt::format("Link address {} not usable: {}", settings_.link_address, e.what()));
    return true;
  }
  if (!unresolved_cause_.empty()) {
    log_.information(fmt::format("Link address {} resolves now", settings_.link_address));
    unresolved_cause_.clear();
  }
  link_manager_->add_host(session->get_host());
  try {
    session->connect();
    log_.information(fmt::format("Link to {} is up", settings_.link_address));
  } catch (const std::exception& e) {
    log_.warning(
        fmt::format("Link to {} not up yet ({}); reconnecting", settings_.link_address, e.what()));
    link_manager_->get_reconnector().start(session);
  }
  return true;
}

void LinkCommandService::retry_open_link(std::stop_token stop) {
  runtime::set_current_thread_name("link-open");
  // The pause doubles up to a cap, so that a name that stays unknown costs few look-ups.
  runtime::Millis pause = settings_.manager.reconnect_period;
  const runtime::Millis cap = std::max(pause, kMaxLookupPause);
  while (clock_.sleep_for(pause, stop)) {
    pause = std::min(pause * 2, cap);
    try {
      if (open_link()) return;
    } catch (const std::exception& e) {
      log_.error(
          fmt::format("Opening the link to {} failed: {}", settings_.link_address, e.what()));
      return;
    }
  }
}

void LinkCommandService::drain() {
  std::lock_guard control(control_mutex_);
  if (drained_) return;
  drained_ = true;
  if (link_thread_.joinable()) {
    link_thread_.request_stop();
    link_thread_.join();
  }
  if (link_manager_->get_sessions().empty()) {
    link_manager_->stop_reconnect();
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + settings_.drain_timeout;
  const auto left = [&] { return runtime::real_time_left(deadline); };
  bool complete = link_manager_->drain_input(left());
  if (sink_) complete = sink_->flush(left()) && complete;
  complete = link_manager_->await_acks_written(left()) && complete;
  const std::size_t waiting = link_manager_->acks_waiting();
  if (complete && waiting == 0) {
    log_.information("Link drained: everything received is stored and acknowledged");
  } else {
    log_.error(fmt::format(
        "Link not drained within {} ms: {} frames received are not acknowledged (the timing "
        "system keeps them and sends them again)",
        settings_.drain_timeout.count(), waiting));
  }
}

void LinkCommandService::stop() {
  drain();
  std::lock_guard control(control_mutex_);
  bool was_started = false;
  std::shared_ptr<LinkServiceHook> hook;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    was_started = started_;
    hook = hook_;
    pending_.reset();
  }
  cut_short(std::nullopt, "the link command service is stopping");
  if (link_thread_.joinable()) {
    link_thread_.request_stop();
    link_thread_.join();
  }
  if (selection_thread_.joinable()) {
    selection_thread_.request_stop();
    selection_thread_.join();
  }
  const auto step = [this](std::string_view what, auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      log_.error(fmt::format("Stopping the link command service: {} failed: {}", what, e.what()));
    } catch (...) {
      log_.error(fmt::format("Stopping the link command service: {} failed", what));
    }
  };
  step("the link-data coordinator", [&] { coordinator_->stop(); });
  if (was_started) {
    if (hook) step("the hook", [&] { hook->stop(); });
    step("the upload worker", [&] { upload_.stop(); });
  }
  step("the link manager", [&] { link_manager_->stop(); });
  log_.information("Link command service stopped");
}

runtime::Millis LinkCommandService::timeout_or_default(
    std::optional<runtime::Millis> timeout) const {
  return timeout ? std::max(*timeout, runtime::Millis(0)) : settings_.reply_timeout;
}

void LinkCommandService::check_running() const {
  std::lock_guard lock(mutex_);
  if (stopped_) {
    throw LinkCommandException(LinkCommandFault::kStopped, "the link command service is stopped");
  }
}

std::int32_t LinkCommandService::request(const std::shared_ptr<TimingLinkSession>& session,
                                         LinkRequest request, const LinkRequestArgs& args,
                                         runtime::Millis wait_for,
                                         std::optional<std::uint64_t> generation) {
  const LinkRequestRow& row = link_request_row(request);
  const auto no_session = [&] {
    return LinkCommandException(
        LinkCommandFault::kNoSession,
        fmt::format("{} for record {}: no connected link session", row.name, args.record_id));
  };
  if (!session) throw no_session();
  auto wait = std::make_shared<Wait>();
  wait->listener = row.make_listener(session, args.record_id, clock_);
  wait->generation = generation;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      throw LinkCommandException(
          LinkCommandFault::kStopped,
          fmt::format("{} for record {}: the link command service is stopped", row.name,
                      args.record_id));
    }
    if (generation && *generation != generation_) throw SelectionSuperseded{};
    waits_.insert(wait);
  }
  // Removes the wait from the registry however the wait ends.
  struct Forget {
    LinkCommandService& service;
    const std::shared_ptr<Wait>& wait;
    ~Forget() {
      std::lock_guard lock(service.mutex_);
      service.waits_.erase(wait);
    }
  } forget{*this, wait};
  // Listening before the link is checked: a drop after the check ends the wait when it is told,
  // and one before it fails the check; none falls between the two and leaves the wait to time out.
  const auto registration = coordinator_->register_listener(wait->listener);
  if (!session->is_link_connected()) throw no_session();
  const std::int64_t request_id =
      request == LinkRequest::kSummary ? kSummaryRequestId : args.record_id;

  std::optional<std::int32_t> sequence;
  try {
    sequence = row.send(*session, args);
  } catch (const CommandEncodingException& e) {
    throw LinkCommandException(
        LinkCommandFault::kNotSent,
        fmt::format("{} for record {} could not be built: {}", row.name, args.record_id, e.what()),
        std::current_exception());
  }
  if (!sequence) {
    throw LinkCommandException(
        LinkCommandFault::kNotSent,
        fmt::format("{} for record {} was dropped: the link is down", row.name, args.record_id));
  }
  if (log_.debug()) {
    log_.debug(fmt::format("{} for record {} sent as {}; waiting up to {} ms", row.name,
                           args.record_id, *sequence, wait_for.count()));
  }
  try {
    wait->listener->await_reply(wait_for);
  } catch (const LinkReplyTimeout& e) {
    session->forget_request(request_id);
    log_.warning(fmt::format("{} for record {}: {}", row.name, args.record_id, e.what()));
    throw LinkCommandException(LinkCommandFault::kTimeout,
                               fmt::format("{} for record {}: no reply within {} ms", row.name,
                                           args.record_id, wait_for.count()),
                               std::current_exception());
  } catch (const LinkReplyAborted& e) {
    session->forget_request(request_id);
    bool cut = false;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      cut = wait->cut;
      stopping = wait->stopping;
    }
    if (cut && !stopping && generation) throw SelectionSuperseded{};
    const auto fault = stopping ? LinkCommandFault::kStopped : LinkCommandFault::kAborted;
    log_.warning(fmt::format("{} for record {}: {}", row.name, args.record_id, e.what()));
    throw LinkCommandException(
        fault, fmt::format("{} for record {}: {}", row.name, args.record_id, e.what()),
        std::current_exception());
  }
  return *sequence;
}

std::optional<std::int32_t> LinkCommandService::send_only(TimingLinkSession& session,
                                                          LinkRequest request,
                                                          const LinkRequestArgs& args) {
  const LinkRequestRow& row = link_request_row(request);
  try {
    const auto sequence = row.send(session, args);
    if (!sequence) {
      log_.warning(
          fmt::format("{} for record {} dropped: the link is down", row.name, args.record_id));
    }
    return sequence;
  } catch (const CommandEncodingException& e) {
    log_.warning(fmt::format("{} for record {} not sent: {}", row.name, args.record_id, e.what()));
    return std::nullopt;
  }
}

void LinkCommandService::cut_short(std::optional<std::uint64_t> older_than,
                                   const std::string& why) {
  std::vector<std::shared_ptr<OneShotReplyListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& wait : waits_) {
      if (older_than && (!wait->generation || *wait->generation >= *older_than)) continue;
      wait->cut = true;
      wait->stopping = !older_than;
      listeners.push_back(wait->listener);
    }
  }
  // A listener ends its wait with an error when told that its session closed; that is the way
  // in from outside, and the flags above tell the waiter that it was us.
  for (const auto& listener : listeners) {
    listener->on_reply(LinkSessionEvent{listener->session(), LinkSessionState::kClosed, why});
  }
}

// --- fetches ---------------------------------------------------------------------------------

LinkQueuedEntry LinkCommandService::fetch_record(const std::shared_ptr<TimingLinkSession>& session,
                                                 std::int64_t record_id, bool wait,
                                                 std::optional<runtime::Millis> timeout) {
  return fetch_record_in(session, record_id, wait, timeout_or_default(timeout), std::nullopt);
}

LinkQueuedEntry LinkCommandService::fetch_record_in(
    const std::shared_ptr<TimingLinkSession>& session, std::int64_t record_id, bool wait,
    runtime::Millis timeout, std::optional<std::uint64_t> generation) {
  check_running();
  if (log_.debug()) log_.debug(fmt::format("Fetching record {}", record_id));
  if (wait) {
    request(session, LinkRequest::kSummary, {.record_id = record_id}, timeout, generation);
  }
  if (!store_.find(record_id)) {
    throw LinkCommandException(LinkCommandFault::kNotStored,
                               fmt::format("record {} is not in the store", record_id));
  }
  if (!store_.exists(record_id)) {
    unknown_log_.information(fmt::format("Record {} is not known to the repository", record_id));
    throw LinkCommandException(LinkCommandFault::kNotStored,
                               fmt::format("record {} is not known to the repository", record_id));
  }
  return upload_.enqueue_record(record_id);
}

std::optional<LinkStoredRecord> LinkCommandService::parent_for_fetch(const LinkStoredRecord& record,
                                                                     bool fail_when_unknown) {
  if (!record.parent_id) {
    throw LinkCommandException(LinkCommandFault::kNotStored,
                               fmt::format("record {} has no parent", record.record_id));
  }
  const std::int64_t parent_id = *record.parent_id;
  if (!store_.find(parent_id)) {
    throw LinkCommandException(
        LinkCommandFault::kNotStored,
        fmt::format("the parent {} of record {} is not in the store", parent_id, record.record_id));
  }
  if (!store_.exists(parent_id)) {
    unknown_log_.information(fmt::format("Parent {} of record {} is not known to the repository",
                                         parent_id, record.record_id));
    if (!fail_when_unknown) return std::nullopt;
    throw LinkCommandException(
        LinkCommandFault::kUnknownParent,
        fmt::format("the parent {} of record {} is not known", parent_id, record.record_id));
  }
  return LinkStoredRecord{parent_id, std::nullopt};
}

void LinkCommandService::queue_parent_first(const std::shared_ptr<TimingLinkSession>& session,
                                            std::int64_t parent_id, runtime::Millis timeout,
                                            std::optional<std::uint64_t> generation) {
  if (upload_.needs_record_upload(parent_id)) {
    fetch_record_in(session, parent_id, false, timeout, generation);
  }
}

std::optional<LinkQueuedEntry> LinkCommandService::fetch_by_key(
    const std::shared_ptr<TimingLinkSession>& session, std::int64_t key, bool first_key,
    bool fail_when_unknown, runtime::Millis timeout, std::optional<std::uint64_t> generation,
    std::int64_t& found_id, bool queue_found) {
  check_running();
  const char* key_name = first_key ? "first" : "second";
  if (log_.debug()) log_.debug(fmt::format("Fetching the record with {} key {}", key_name, key));
  const auto record = first_key ? store_.first_by_first_key(key) : store_.first_by_second_key(key);
  if (!record) {
    const std::string message = fmt::format("no stored record has the {} key {}", key_name, key);
    log_.warning(message);
    throw LinkCommandException(LinkCommandFault::kNotStored, message);
  }
  const auto parent = parent_for_fetch(*record, fail_when_unknown);
  if (!parent) return std::nullopt;
  queue_parent_first(session, parent->record_id, timeout, generation);
  request(session, first_key ? LinkRequest::kByFirstKey : LinkRequest::kBySecondKey,
          {.record_id = key}, timeout, generation);
  found_id = record->record_id;
  if (!queue_found) return LinkQueuedEntry{0, record->record_id};
  return upload_.enqueue_by_first_key(record->record_id);
}

LinkQueuedEntry LinkCommandService::fetch_record_by_first_key(
    const std::shared_ptr<TimingLinkSession>& session, std::int64_t key,
    std::optional<runtime::Millis> timeout) {
  std::int64_t found = kNone;
  return *fetch_by_key(session, key, true, true, timeout_or_default(timeout), std::nullopt, found);
}

LinkQueuedEntry LinkCommandService::fetch_record_by_second_key(
    const std::shared_ptr<TimingLinkSession>& session, std::int64_t key,
    std::optional<runtime::Millis> timeout) {
  std::int64_t found = kNone;
  return *fetch_by_key(session, key, false, true, timeout_or_default(timeout), std::nullopt, found);
}

std::optional<LinkQueuedEntry> LinkCommandService::fetch_record_counted(
    const std::shared_ptr<TimingLinkSession>& session, std::int64_t key, std::int32_t count,
    std::optional<runtime::Millis> timeout) {
  if (key == kNone) return std::nullopt;
  std::int64_t found = kNone;
  if (!fetch_by_key(session, key, true, false, timeout_or_default(timeout), std::nullopt, found,
                    false)) {
    return std::nullopt;
  }
  // The row is about the record found, which must be there to be sent.
  if (!store_.exists(found)) {
    throw LinkCommandException(
        LinkCommandFault::kNotStored,
        fmt::format("record {} (first key {}) is not in the store; nothing counted", found, key));
  }
  return upload_.enqueue_counted(found, count);
}

std::optional<LinkQueuedEntry> LinkCommandService::fetch_record_full(
    const std::shared_ptr<TimingLinkSession>& session, std::int64_t record_id, std::int32_t value,
    std::optional<runtime::Millis> timeout) {
  if (log_.debug()) log_.debug(fmt::format("Fetching record {} with all its details", record_id));
  if (record_id == kNone) return std::nullopt;
  check_running();
  const runtime::Millis each = timeout_or_default(timeout);
  const runtime::SteadyTime deadline = clock_.deadline_after(settings_.chained_fetch_deadline);

  const auto record = store_.find(record_id);
  if (!record) {
    log_.error(fmt::format("Record {} is not in the store; nothing fetched", record_id));
    throw LinkCommandException(LinkCommandFault::kNotStored,
                               fmt::format("record {} is not in the store", record_id));
  }
  const auto parent = parent_for_fetch(*record, false);
  if (!parent) return std::nullopt;
  queue_parent_first(session, parent->record_id, each, std::nullopt);

  // Each wait gets its own share of the time-out, but never more than is left of the deadline.
  const auto chained = [&](LinkRequest request, LinkRequestArgs args) {
    const auto own = scaled(each, link_request_row(request).wait_factor);
    const auto left = std::chrono::duration_cast<runtime::Millis>(deadline - clock_.steady_now());
    if (left <= runtime::Millis(0)) {
      throw LinkCommandException(LinkCommandFault::kDeadline,
                                 fmt::format("fetch of record {} not done within {} ms", record_id,
                                             settings_.chained_fetch_deadline.count()));
    }
    try {
      this->request(session, request, args, std::min(own, left), std::nullopt);
    } catch (const LinkCommandException& e) {
      if (e.fault() != LinkCommandFault::kTimeout || own <= left) throw;
      throw LinkCommandException(LinkCommandFault::kDeadline,
                                 fmt::format("fetch of record {} not done within {} ms", record_id,
                                             settings_.chained_fetch_deadline.count()),
                                 std::current_exception());
    }
  };
  for (const LinkRequest request :
       {LinkRequest::kLiveSubscription, LinkRequest::kBySecondKey, LinkRequest::kFirstDetail,
        LinkRequest::kSecondDetail, LinkRequest::kThirdDetail}) {
    chained(request, {.record_id = record_id});
  }
  std::int32_t entries = std::max(store_.entry_count_of(record_id).value_or(0), 0);
  if (entries > settings_.max_chained_entries) {
    log_.warning(fmt::format("Record {} counts {} entries; fetching the first {} only", record_id,
                             entries, settings_.max_chained_entries));
    entries = settings_.max_chained_entries;
  }
  for (std::int32_t entry = 1; entry <= entries; ++entry) {
    chained(LinkRequest::kPerEntry, {.record_id = record_id, .value = entry});
  }
  return upload_.enqueue_full(record_id, value);
}

// --- selection -------------------------------------------------------------------------------

bool LinkCommandService::select_record(std::int64_t record_id) {
  if (record_id == kNone) {
    store_.clear_current_id();
    std::int64_t previous = kNone;
    std::int64_t active = kNone;
    std::int32_t first = -1;
    std::int32_t second = -1;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(selected_id_, kNone);
      active = std::exchange(active_id_, kNone);
      first = std::exchange(first_handle_, -1);
      second = std::exchange(second_handle_, -1);
      pending_.reset();
      generation = ++generation_;
      upload_.notice_current_id(kNone);
    }
    cut_short(generation, "the selection was cleared");
    cancel_subscriptions(active, first, second);
    if (previous != kNone) coordinator_->normalizer().forget(previous);
    announce(AppControlKind::kSelectionCleared);
    return enabled_.load();
  }
  if (!enabled_.load()) return false;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (record_id == selected_id_) return true;
    selected_id_ = record_id;
    generation = ++generation_;
    pending_ = Activation{record_id, generation};
    // The store's current record is what a summary reply selects again: keep them the same.
    store_.set_current_id(record_id);
    upload_.notice_current_id(record_id);
  }
  selection_cv_.notify_all();
  cut_short(generation, "a newer selection was made");
  return true;
}

std::int64_t LinkCommandService::get_selected_id() const {
  std::lock_guard lock(mutex_);
  return selected_id_;
}

std::int64_t LinkCommandService::get_last_failed_id() const {
  std::lock_guard lock(mutex_);
  return last_failed_id_;
}

std::int32_t LinkCommandService::first_handle() const {
  std::lock_guard lock(mutex_);
  return first_handle_;
}

std::int32_t LinkCommandService::second_handle() const {
  std::lock_guard lock(mutex_);
  return second_handle_;
}

std::size_t LinkCommandService::waits_in_flight() const {
  std::lock_guard lock(mutex_);
  return waits_.size();
}

void LinkCommandService::run_selection(std::stop_token stop) {
  runtime::set_current_thread_name(settings_.selection_thread_name);
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!selection_cv_.wait(lock, stop, [this] { return pending_.has_value(); })) break;
    const Activation activation = *pending_;
    pending_.reset();
    lock.unlock();
    try {
      activate(activation);
    } catch (const std::exception& e) {
      log_.error(fmt::format("Activating record {} failed: {}", activation.record_id, e.what()));
    } catch (...) {
      log_.error(fmt::format("Activating record {} failed", activation.record_id));
    }
    lock.lock();
  }
}

bool LinkCommandService::superseded(const Activation& activation) const {
  std::lock_guard lock(mutex_);
  return activation.generation != generation_ || stopped_;
}

void LinkCommandService::cancel_subscriptions(std::int64_t active_id, std::int32_t first,
                                              std::int32_t second) {
  if (first == -1 && second == -1) return;
  const auto session = current_session();
  if (!session) return;
  if (active_id != kNone) {
    for (const std::int32_t handle : {first, second}) {
      if (handle != -1) {
        send_only(*session, LinkRequest::kCancelForId, {.record_id = active_id, .value = handle});
      }
    }
  } else if (first != -1) {
    send_only(*session, LinkRequest::kCancel, {.value = first});
  }
}

void LinkCommandService::keep_handle(const Activation& activation, bool first,
                                     std::optional<std::int32_t> handle) {
  if (!handle) return;
  {
    std::lock_guard lock(mutex_);
    if (activation.generation == generation_ && active_id_ == activation.record_id) {
      (first ? first_handle_ : second_handle_) = *handle;
      return;
    }
  }
  // The selection moved on while the subscription went out: it belongs to nobody.
  cancel_subscriptions(activation.record_id, first ? *handle : -1, first ? -1 : *handle);
}

void LinkCommandService::selection_failed(std::int64_t record_id) {
  {
    std::lock_guard lock(mutex_);
    last_failed_id_ = record_id;
  }
  announce(AppControlKind::kSelectionFailed);
}

void LinkCommandService::activate(const Activation& activation) {
  const std::int64_t id = activation.record_id;
  const auto session = current_session();
  if (!session) {
    log_.information(fmt::format("Record {} selected; no link session to activate it on", id));
    return;
  }
  std::int64_t previous = kNone;
  std::int32_t first = -1;
  std::int32_t second = -1;
  {
    std::lock_guard lock(mutex_);
    if (activation.generation != generation_ || stopped_) return;
    previous = std::exchange(active_id_, id);
    first = std::exchange(first_handle_, -1);
    second = std::exchange(second_handle_, -1);
  }
  cancel_subscriptions(previous, first, second);

  const runtime::Millis timeout = settings_.reply_timeout;
  try {
    auto record = store_.find(id);
    const bool was_stored = record.has_value();
    if (!record) {
      request(session, LinkRequest::kSummary, {.record_id = id}, timeout, activation.generation);
      record = store_.find(id);
    }
    if (!record) {
      log_.error(fmt::format("Selected record {} is not in the store", id));
      selection_failed(id);
      return;
    }
    if (!record->parent_id || !store_.exists(*record->parent_id)) {
      log_.warning(
          fmt::format("The parent of selected record {} is not known; selection cleared", id));
      select_record(kNone);
      selection_failed(id);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      last_failed_id_ = 0;
    }
    fetch_record_in(session, *record->parent_id, was_stored, timeout, activation.generation);
    // The record by its second key: a record selected for the first time has nothing stored
    // under that key yet, so the reply is awaited first and what it stored is queued.
    if (store_.first_by_second_key(id)) {
      std::int64_t found = kNone;
      fetch_by_key(session, id, false, true, timeout, activation.generation, found);
    } else {
      request(session, LinkRequest::kBySecondKey, {.record_id = id}, timeout,
              activation.generation);
      if (const auto keyed = store_.first_by_second_key(id)) {
        upload_.enqueue_by_first_key(keyed->record_id);
      } else {
        log_.information(fmt::format("Selected record {} has no record by its second key", id));
      }
    }

    const auto live = request(session, LinkRequest::kLiveSubscription,
                              {.record_id = id, .flag = false}, timeout, activation.generation);
    keep_handle(activation, false, live);
    if (superseded(activation)) return;
    upload_.notice_live_id(id);
    keep_handle(
        activation, true,
        send_only(*session, LinkRequest::kLiveSubscription, {.record_id = id, .flag = false}));
    if (superseded(activation)) return;
    log_.information(fmt::format("Record {} is selected and live", id));
    announce(AppControlKind::kSelectionDone);
  } catch (const SelectionSuperseded&) {
    if (log_.debug()) log_.debug(fmt::format("Activation of record {} overtaken", id));
  } catch (const LinkCommandException& e) {
    if (e.fault() == LinkCommandFault::kStopped || superseded(activation)) return;
    log_.error(fmt::format("Activating record {} failed: {}", id, e.what()));
    selection_failed(id);
  } catch (const std::exception& e) {
    if (superseded(activation)) return;
    log_.error(fmt::format("Activating record {} failed: {}", id, e.what()));
    selection_failed(id);
  }
}

// --- the rest ----------------------------------------------------------------------------------

void LinkCommandService::refresh_count() {
  try {
    store_count();
  } catch (const std::exception& e) {
    log_.warning(fmt::format("The store's count could not be read: {}", e.what()));
  }
}

std::int64_t LinkCommandService::store_count() {
  const std::int64_t count = store_.count();
  last_count_.store(count);
  return count;
}

void LinkCommandService::forward_to_hook(std::int32_t status_code, std::int64_t owner_id,
                                         std::int64_t record_id) {
  std::shared_ptr<LinkServiceHook> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook->on_forward(status_code, owner_id, record_id);
}

std::shared_ptr<TimingLinkSession> LinkCommandService::current_session() const {
  return link_manager_->get_connected_session();
}

bool LinkCommandService::is_enabled() const { return enabled_.load(); }

std::optional<std::int32_t> LinkCommandService::set_enabled(bool enabled, bool ask) {
  settings_source_.set_bool(settings_.enabled_key, enabled);
  enabled_.store(enabled);
  log_.information(enabled ? "Link enabled" : "Link disabled");
  announce(AppControlKind::kLinkEnabledChanged);
  if (enabled) {
    if (const auto newest = store_.newest_id()) select_record(*newest);
  } else {
    select_record(kNone);
  }
  if (!ask) return std::nullopt;
  const auto session = current_session();
  if (!session) return std::nullopt;
  return send_only(*session, LinkRequest::kSummary, {});
}

void LinkCommandService::request_exit() {
  application_bus_.publish_async(AppControlEvent(AppControlKind::kExit));
}

void LinkCommandService::set_hook(std::shared_ptr<LinkServiceHook> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void LinkCommandService::announce(AppControlKind kind) {
  application_bus_.publish_async(AppControlEvent(kind));
}

}  // namespace pacenet::timing
