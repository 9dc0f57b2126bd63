/*
 * Gathers the state of the relay's optional sources into one snapshot, judges the health of link,
 * cloud, login and uploads from it, and turns the result into console text. Control starts in
 * snapshot(), which fills the raw parts first and then calls assess(); that derives the health
 * states and merges the problem lines. The object keeps one piece of changing state, the
 * mutex-guarded map in which since() remembers when a part was first seen in its current state.
 * The render functions are free functions that read only the data handed to them, so a view is
 * formatted without going back to the sources.
 */
#include "operator/relay_status_monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <set>

#include "cloud/cloud_connectivity.h"
#include "cloud/cloud_queue_service.h"
#include "cloud/link_data_store.h"
#include "cloud/timing_store_service.h"
#include "core/data_source.h"
#include "operator/console_table.h"
#include "timing/link/link_manager.h"
#include "timing/model/app_info.h"
#include "timing/model/enum_table.h"

namespace pacenet::ops {

namespace {

// Shared by the renderers so that a part without data reads the same in each view that uses it.
constexpr const char* kUnknown = "unknown";

// Tests whether a value is present, not whether it is zero: an entry count of 0 prints "0" and
// only an empty optional prints "-".
template <class T>
std::string text_or_dash(const std::optional<T>& value) {
  return value ? fmt::format("{}", *value) : "-";
}

const char* upload_state_text(cloud::UploadWorkerState state) {
  switch (state) {
    case cloud::UploadWorkerState::kStopped:
      return "stopped";
    case cloud::UploadWorkerState::kRunning:
      return "running";
    case cloud::UploadWorkerState::kHalted:
      return "halted";
  }
  // Reached only for a value outside the enumerators; with no default label the compiler can still
  // warn when a new state is added.
  return kUnknown;
}

// "[DOWN] not reachable for 5 min (since …)": the level in capitals so that it stands out
// without colour.
std::string health_line(const HealthState& state, const RelayStatusSnapshot& snapshot) {
  if (state.level == HealthLevel::kUnknown) return kUnknown;
  std::string upper(health_word(state.level));
  // The shift is valid only for the letters a to z, which is all that health_word() returns; a
  // space or hyphen added to one of its words would come out as another character.
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  std::string line = fmt::format("[{}] {}", upper, state.state);
  // An ok part leaves out its age even when since_utc_ms is set, so a connected link reads just
  // "[OK] connected".
  if (state.since_utc_ms && state.level != HealthLevel::kOk) {
    line +=
        fmt::format(" for {} (since {})", format_age(*state.since_utc_ms, snapshot.taken_utc_ms),
                    format_local_ms(*state.since_utc_ms));
  }
  return line;
}

// Runs one read of a source; a failure becomes a problem line and an empty part.
template <class Read>
auto guarded(std::vector<std::string>& problems, const char* what, Read&& read)
    -> std::optional<decltype(read())> {
  // The result is wrapped in one more optional. For a read that itself returns an optional, the
  // outer level says whether the read threw and the inner one whether it found anything, so
  // callers must unwrap both.
  try {
    return read();
  } catch (const std::exception& e) {
    problems.push_back(fmt::format("Could not read {}: {}", what, e.what()));
  } catch (...) {
    problems.push_back(fmt::format("Could not read {}: unknown failure", what));
  }
  return std::nullopt;
}

}  // namespace

RelayStatusMonitor::RelayStatusMonitor(RelayStatusSources sources, RelayStatusSettings settings)
    : sources_(sources), settings_(settings) {
  // A caller may pass a null clock explicitly despite the default, and snapshot() dereferences the
  // clock without a check.
  if (sources_.clock == nullptr) sources_.clock = &runtime::SystemClock::instance();
}

// No link manager gives nullopt, which is shown as unknown, while a manager without sessions gives
// an empty list, which assess() reports as a link that is not configured. Keep the two results
// apart.
std::optional<std::vector<LinkSessionView>> RelayStatusMonitor::links() const {
  if (sources_.link_manager == nullptr) return std::nullopt;
  std::vector<LinkSessionView> views;
  for (const auto& [host, session] : sources_.link_manager->get_sessions()) {
    // A host whose session pointer is null is left out altogether, so it counts neither as up nor
    // as down in assess().
    if (!session) continue;
    LinkSessionView view;
    view.host = host;
    view.port = session->port();
    view.kind = session->get_link_kind();
    view.connected = session->is_link_connected();
    view.protocol_mode = session->get_protocol_mode();
    view.peer_name = session->get_status().remote_host_name;
    view.pending_requests = session->pending_request_count();
    views.push_back(std::move(view));
  }
  return views;
}

// Without a link manager the result is nullopt; with one, a null discovery result becomes an empty
// list, which render_devices() words as no device having answered.
std::optional<std::vector<DeviceView>> RelayStatusMonitor::devices() const {
  if (sources_.link_manager == nullptr) return std::nullopt;
  const auto found = sources_.link_manager->get_discovery().get_devices();
  // The sessions are fetched once before the loop, so each device is compared with the same set.
  const auto sessions = sources_.link_manager->get_sessions();
  std::vector<DeviceView> views;
  if (!found) return views;
  for (const auto& device : *found) {
    DeviceView view;
    view.name = device.name;
    view.address = device.ipv4_address.toString();
    view.port = device.port;
    view.kind = device.link_kind;
    view.product = device.product_text;
    for (const auto& [host, session] : sessions) {
      // The port has to agree before any address is compared, so a session to another port of the
      // same machine does not mark this device as configured.
      if (!session || session->port() != device.port) continue;
      // A session may have been set up with a host name, which would not equal the numeric
      // address, so the remote address it reports is accepted as a second proof of a match.
      const auto remote = session->get_status().remote_address;
      if (host == view.address || (remote && *remote == device.ipv4_address)) {
        view.configured = true;
      }
    }
    views.push_back(std::move(view));
  }
  return views;
}

// Reads the sources one after another and runs assess() last, because the health states are worked
// out from the parts stored here. The time is taken once at the start and serves as "now" for
// every age in the snapshot.
RelayStatusSnapshot RelayStatusMonitor::snapshot() const {
  RelayStatusSnapshot snapshot;
  auto& problems = snapshot.problems;
  snapshot.taken_utc_ms = sources_.clock->now_utc_ms();
  if (sources_.app_info) snapshot.version = sources_.app_info->get_version_text();
  // Two optionals are in play: the test looks at the outer one, which is empty if links() threw,
  // and the inner one is moved on as it is, so a missing link manager still ends up as nullopt in
  // snapshot.links.
  if (auto links = guarded(problems, "links", [&] { return this->links(); })) {
    snapshot.links = std::move(*links);
  }
  if (sources_.connectivity) {
    snapshot.cloud_connected =
        guarded(problems, "cloud", [&] { return sources_.connectivity->connected(); });
  }
  if (sources_.upload_status) snapshot.uploads = sources_.upload_status->snapshot();
  if (sources_.queue) {
    // The map lives inside the lambda, so if the count of one status throws, the whole part stays
    // empty rather than showing some statuses and silently lacking others.
    snapshot.queue_counts = guarded(problems, "queue", [&] {
      std::map<app::CloudQueueStatus, std::int64_t> counts;
      for (const auto status : timing::enum_all<app::CloudQueueStatus>()) {
        counts[status] = sources_.queue->count({status});
      }
      return counts;
    });
  }
  if (sources_.store) {
    snapshot.record_count = guarded(problems, "records", [&] { return sources_.store->count(); });
  }
  if (sources_.data_source) {
    // The empty condition selects all rows and needs no key. Ordering by record_id as well settles
    // the order of rows stored in the same millisecond.
    snapshot.last_records = guarded(problems, "last records", [&] {
      return read_stored_records(*sources_.data_source, "", std::nullopt,
                                 "created_ms DESC, record_id DESC", settings_.last_records);
    });
  }
  assess(snapshot);
  return snapshot;
}

// Keeps one (state, time) pair per key. A key seen at 1000 as "up", again at 2000 as "up" and at
// 3000 as "down" returns 1000, 1000 and 3000. The time is therefore that of the look that noticed
// a change, which can be later than the change itself.
std::int64_t RelayStatusMonitor::since(const std::string& key, const std::string& state,
                                       std::int64_t now) const {
  // The method is const and may run on several threads through snapshot(); the lock covers lookup,
  // update and the read of the result, since `seen` refers into the shared map.
  std::lock_guard lock(since_mutex_);
  auto& seen = since_[key];
  // operator[] creates a missing entry with an empty state and time 0; the second test makes such
  // an entry take the current time even if the state asked about were empty too.
  if (seen.first != state || seen.second == 0) seen = {state, now};
  return seen.second;
}

// Fills health from the parts already in the snapshot, in a fixed order: the waiting rows must be
// known before the uploads are judged, and all four states must be set before the notes are
// written. A part whose source gave nothing keeps its default level of unknown.
void RelayStatusMonitor::assess(RelayStatusSnapshot& snapshot) const {
  const std::int64_t now = snapshot.taken_utc_ms;
  RelayHealth& health = snapshot.health;
  std::vector<std::string> problems;
  // Builds one problem line, such as "Link down for 5 min (since …): no connection to …". Parts
  // that are ok or unknown add nothing, so a source that was not supplied does not show up as a
  // problem.
  const auto note = [&](const char* part, const HealthState& state) {
    if (state.level == HealthLevel::kOk || state.level == HealthLevel::kUnknown) return;
    std::string line = fmt::format("{} {}", part, state.state);
    if (state.since_utc_ms) {
      line += fmt::format(" for {} (since {})", format_age(*state.since_utc_ms, now),
                          format_local_ms(*state.since_utc_ms));
    }
    if (!state.reason.empty()) line += ": " + state.reason;
    problems.push_back(std::move(line));
  };

  if (snapshot.links) {
    HealthState& link = health.link;
    if (snapshot.links->empty()) {
      link.level = HealthLevel::kDown;
      link.state = "not configured";
      link.reason = fmt::format(
          "no timing link is configured; set {} in relay.properties (or --{}=HOST[:PORT])",
          settings_.link_address_key, settings_.link_address_key);
    } else {
      // Hosts are split into up and down, and the earliest start is kept for each side. With two
      // hosts down since 10:00 and 10:20 the link counts as down since 10:00.
      std::vector<std::string> down;
      std::optional<std::int64_t> down_since;
      std::optional<std::int64_t> up_since;
      for (const auto& view : *snapshot.links) {
        // The "link " prefix keeps a host's entry apart from the "cloud", "login" and "uploads"
        // keys in the same map, even for a host with one of those names.
        const std::int64_t from = since("link " + view.host, view.connected ? "up" : "down", now);
        auto& earliest = view.connected ? up_since : down_since;
        earliest = earliest ? std::min(*earliest, from) : from;
        if (!view.connected) down.push_back(fmt::format("{}:{}", view.host, view.port));
      }
      if (down.empty()) {
        link.level = HealthLevel::kOk;
        link.state = "connected";
        link.since_utc_ms = up_since;
      } else {
        // With one of two sessions down the level is degraded, with both down it is down. The
        // state word is "down" in either case, so the level is what tells them apart.
        link.level =
            down.size() == snapshot.links->size() ? HealthLevel::kDown : HealthLevel::kDegraded;
        link.state = "down";
        link.since_utc_ms = down_since;
        std::string hosts;
        for (const auto& host : down) hosts += (hosts.empty() ? "" : ", ") + host;
        link.reason = fmt::format("no connection to {}; the relay keeps trying", hosts);
      }
    }
  }

  if (snapshot.cloud_connected) {
    HealthState& cloud = health.cloud;
    const bool up = *snapshot.cloud_connected;
    cloud.level = up ? HealthLevel::kOk : HealthLevel::kDown;
    cloud.state = up ? "reachable" : "not reachable";
    cloud.since_utc_ms = since("cloud", cloud.state, now);
    if (!up) cloud.reason = "the cloud service does not answer; rows wait in the queue";
  }

  if (snapshot.queue_counts) {
    // The three statuses that count as waiting to be sent. The set passed to find_page() further
    // down names the same ones; the two lists must agree, or the row count and the oldest row
    // would describe different rows.
    for (const auto status : {app::CloudQueueStatus::kNew, app::CloudQueueStatus::kFirstRetry,
                              app::CloudQueueStatus::kSecondRetry}) {
      const auto found = snapshot.queue_counts->find(status);
      if (found != snapshot.queue_counts->end()) health.waiting_rows += found->second;
    }
  }
  if (health.waiting_rows > 0 && sources_.queue) {
    // Skipped when nothing waits, which saves a read. value_or() folds a failed read and an empty
    // page into the same nullopt, so the code below has to cope with waiting rows whose oldest
    // time is unknown.
    health.oldest_waiting_utc_ms =
        guarded(problems, "oldest waiting row", [&] {
          std::optional<std::int64_t> oldest;
          const std::set<app::CloudQueueStatus> waiting{app::CloudQueueStatus::kNew,
                                                        app::CloudQueueStatus::kFirstRetry,
                                                        app::CloudQueueStatus::kSecondRetry};
          for (const auto& read : sources_.queue->find_page(waiting, {.page = 0, .size = 1})) {
            if (read.entity) oldest = read.entity->created_utc_ms;
          }
          return oldest;
        }).value_or(std::nullopt);
  }

  if (snapshot.uploads) {
    // The upload side says so in its notice when it holds rows back for want of a usable login.
    static constexpr std::string_view kNotLoggedIn = "not logged in: ";
    const std::string& notice = snapshot.uploads->notice;
    // rfind with position 0 can match only at the very start, so this is a prefix test. A notice
    // "not logged in: no password set" gives the reason "no password set"; any other notice leaves
    // the login unknown.
    if (notice.rfind(kNotLoggedIn, 0) == 0) {
      HealthState& login = health.login;
      login.level = HealthLevel::kDown;
      login.state = "not logged in";
      login.reason = notice.substr(kNotLoggedIn.size());
      login.since_utc_ms = since("login", "not logged in", now);
    }
  }

  if (snapshot.uploads) {
    HealthState& uploads = health.uploads;
    const auto& up = *snapshot.uploads;
    const std::int64_t pass = settings_.upload_pass.count();
    // The comparison is strict: with the default limit of 60000 ms, a row that is exactly 60 s old
    // does not count as waiting long, one of 60001 ms does. Without a known oldest time the answer
    // is false.
    const bool rows_wait_long = health.waiting_rows > 0 && health.oldest_waiting_utc_ms &&
                                now - *health.oldest_waiting_utc_ms > pass;
    // Nothing sent since the start counts as nothing sent lately, but on its own that is no fault;
    // the branch below also requires a row that has waited long.
    const bool nothing_sent_lately = !up.last_sent_utc_ms || now - *up.last_sent_utc_ms > pass;
    const std::string waiting =
        health.waiting_rows > 0 && health.oldest_waiting_utc_ms
            ? fmt::format("{} {}, the oldest for {}", health.waiting_rows,
                          health.waiting_rows == 1 ? "row waits" : "rows wait",
                          format_age(*health.oldest_waiting_utc_ms, now))
            : "";
    // Joins a reason and the queue text, for example "the upload worker does not run; 3 rows wait,
    // the oldest for 5 min", and puts no separator in when either half is empty.
    const auto with_waiting = [&](std::string reason) {
      if (waiting.empty()) return reason;
      return reason.empty() ? waiting : reason + "; " + waiting;
    };
    // The order of the branches decides the verdict. A worker that is not running comes first,
    // then a running one that has stalled, then failed passes; a running worker with 2 failed
    // passes and rows stuck past the limit is thus reported as down, not as retrying.
    if (up.state == cloud::UploadWorkerState::kHalted) {
      uploads.level = HealthLevel::kDown;
      uploads.state = "stopped";
      uploads.reason = with_waiting(
          up.notice.empty() ? "given up after too many failed passes; a restart resumes them"
                            : up.notice);
      uploads.since_utc_ms = since("uploads", "halted", now);
    } else if (up.state == cloud::UploadWorkerState::kStopped) {
      uploads.level = HealthLevel::kDown;
      uploads.state = "stopped";
      uploads.reason = with_waiting("the upload worker does not run");
      uploads.since_utc_ms = since("uploads", "not running", now);
    } else if (rows_wait_long && nothing_sent_lately) {
      uploads.level = HealthLevel::kDown;
      uploads.state = "stopped";
      std::string why = up.last_sent_utc_ms ? fmt::format("nothing sent since {}",
                                                          format_local_ms(*up.last_sent_utc_ms))
                                            : std::string("nothing sent since the relay started");
      if (snapshot.cloud_connected && !*snapshot.cloud_connected) {
        why += " (the cloud service is not reachable)";
      } else if (!up.notice.empty()) {
        why += " (" + up.notice + ")";
      }
      uploads.reason = with_waiting(why);
      // The stall began once both conditions held, hence the later of the two times: last sent at
      // 10:00 and oldest row created at 10:05 gives 10:05. The oldest time can be dereferenced
      // because rows_wait_long is true only when it is set.
      uploads.since_utc_ms =
          std::max(up.last_sent_utc_ms.value_or(0), *health.oldest_waiting_utc_ms);
    } else if (up.failed_passes > 0) {
      uploads.level = HealthLevel::kDegraded;
      uploads.state = "retrying";
      uploads.reason = with_waiting(fmt::format("{} failed passes in a row{}", up.failed_passes,
                                                up.notice.empty() ? "" : ": " + up.notice));
      uploads.since_utc_ms = since("uploads", "retrying", now);
    } else {
      uploads.level = HealthLevel::kOk;
      uploads.state = "running";
      uploads.since_utc_ms = since("uploads", "running", now);
    }
  }

  // Runs after every state has been settled, and the order of the calls is the order in which the
  // operator reads the lines.
  note("Link", health.link);
  note("Cloud service", health.cloud);
  note("Cloud login", health.login);
  note("Uploads", health.uploads);
  // snapshot.problems already holds the failures noted in snapshot(). They are copied behind the
  // lines collected here before the move replaces that list; assigning first would lose them.
  problems.insert(problems.end(), snapshot.problems.begin(), snapshot.problems.end());
  snapshot.problems = std::move(problems);
}

// The words must stay in plain lower-case letters, since health_line() capitalises them by
// arithmetic on each character.
std::string_view health_word(HealthLevel level) {
  switch (level) {
    case HealthLevel::kOk:
      return "ok";
    case HealthLevel::kDegraded:
      return "degraded";
    case HealthLevel::kDown:
      return "down";
    case HealthLevel::kUnknown:
      break;
  }
  return "unknown";
}

// Parts with an unknown level are skipped, giving for instance "Link connected · Cloud not
// reachable · Uploads stopped (3 waiting)".
std::string render_summary(const RelayStatusSnapshot& snapshot) {
  const RelayHealth& h = snapshot.health;
  std::string line;
  const auto part = [&](const char* name, const HealthState& state) {
    if (state.level == HealthLevel::kUnknown) return;
    if (!line.empty()) line += " · ";
    line += fmt::format("{} {}", name, state.state);
  };
  part("Link", h.link);
  part("Cloud", h.cloud);
  part("Login", h.login);
  part("Uploads", h.uploads);
  // Has to follow the uploads part directly, because the count is appended to the end of the line
  // and would otherwise seem to belong to another part.
  if (h.uploads.level == HealthLevel::kDown && h.waiting_rows > 0) {
    line += fmt::format(" ({} waiting)", h.waiting_rows);
  }
  return line.empty() ? "Status unknown" : line;
}

std::string format_age(std::int64_t from_utc_ms, std::int64_t now_utc_ms) {
  // A start later than now, as after the clock was set back, is shown as "0 s" instead of a
  // negative age.
  const std::int64_t seconds = std::max<std::int64_t>(0, (now_utc_ms - from_utc_ms) / 1000);
  if (seconds < 60) return fmt::format("{} s", seconds);
  const std::int64_t minutes = seconds / 60;
  if (minutes < 60) return fmt::format("{} min", minutes);
  const std::int64_t hours = minutes / 60;
  // Each step truncates and at most two units are shown: 11100000 ms is 11100 s, then 185 min, so
  // "3 h 5 min". An even 120 min is "2 h", and from one day on the minutes are dropped.
  if (hours < 24) {
    return minutes % 60 == 0 ? fmt::format("{} h", hours)
                             : fmt::format("{} h {} min", hours, minutes % 60);
  }
  return hours % 24 == 0 ? fmt::format("{} d", hours / 24)
                         : fmt::format("{} d {} h", hours / 24, hours % 24);
}

std::vector<app::StoredRecord> read_stored_records(app::DataSource& data_source,
                                                   const std::string& condition,
                                                   std::optional<std::int64_t> key,
                                                   const std::string& order, std::size_t limit) {
  return cloud::TimingStoreService(data_source).list(condition, key, order, limit);
}

std::string format_utc_ms(std::int64_t utc_ms) {
  // Integer division rounds towards zero, so a negative time with a remainder needs one second
  // less. For -1 ms this gives second -1 and, in the next line, 999 ms, which together read
  // 1969-12-31 23:59:59.999.
  const std::time_t seconds = static_cast<std::time_t>(utc_ms / 1000 - (utc_ms % 1000 < 0));
  const auto millis = ((utc_ms % 1000) + 1000) % 1000;
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return fmt::format("{} ms", utc_ms);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     millis);
}

std::string format_local_ms(std::int64_t utc_ms) {
  // Rounds down as format_utc_ms() does, so both name the same second for times before 1970.
  const std::time_t seconds = static_cast<std::time_t>(utc_ms / 1000 - (utc_ms % 1000 < 0));
  std::tm parts{};
  if (::localtime_r(&seconds, &parts) == nullptr) return format_utc_ms(utc_ms);
  const long offset_minutes = parts.tm_gmtoff / 60;
  // The sign is printed separately from the digits: an offset of -30 minutes has 0 whole hours,
  // which could not carry a minus. For -210 minutes the parts are "-", 03 and 30.
  const long shown = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     offset_minutes < 0 ? '-' : '+', shown / 60, shown % 60);
}

std::string record_kind_text(app::StoredRecordKind kind) {
  switch (kind) {
    case app::StoredRecordKind::kTimingRecord:
      return "timing record";
    case app::StoredRecordKind::kCompactTimingRecord:
      return "compact timing record";
    case app::StoredRecordKind::kDetailRecord:
      return "detail record";
    case app::StoredRecordKind::kStampedRecord:
      return "stamped record";
    case app::StoredRecordKind::kKeyedRecordA:
      return "keyed record A";
    case app::StoredRecordKind::kKeyedRecordB:
      return "keyed record B";
    case app::StoredRecordKind::kLinkDataRecord:
      return "link data";
    case app::StoredRecordKind::kDetailEntry:
      return "detail entry";
  }
  // A value outside the listed kinds still gets a usable word for the table.
  return "record";
}

std::string device_record_number(const app::StoredRecord& record) {
  if (record.first_key) return std::to_string(*record.first_key);
  // Ids from kDerivedIdBase upwards do not come from the timing device, so printing one would show
  // the operator a number the device does not know.
  if (record.record_id < cloud::LinkDataStore::kDerivedIdBase) {
    return std::to_string(record.record_id);
  }
  return "-";
}

std::vector<std::string> render_links(const std::optional<std::vector<LinkSessionView>>& links) {
  // A missing list and an empty one get different lines, so a reader can tell "could not be found
  // out" from "there are none".
  if (!links) return {"Links: unknown"};
  if (links->empty()) return {"Links: none"};
  ConsoleTable table({"HOST", "PORT", "KIND", "STATE", "MODE", "PEER", "PENDING"});
  for (const auto& link : *links) {
    table.add_row(
        {link.host, std::to_string(link.port), std::string(timing::enum_name(link.kind)),
         link.connected ? "connected" : "down", std::string(timing::enum_name(link.protocol_mode)),
         link.peer_name.empty() ? "-" : link.peer_name, std::to_string(link.pending_requests)});
  }
  return table.lines();
}

std::string device_kind_text(const std::optional<timing::LinkKind>& kind) {
  return kind ? std::string(timing::enum_name(*kind)) : std::string("this computer");
}

std::vector<std::string> render_devices(const std::optional<std::vector<DeviceView>>& devices) {
  if (!devices) return {"Devices: unknown"};
  if (devices->empty()) return {"No timing device answered the discovery."};
  ConsoleTable table({"NAME", "ADDRESS", "PORT", "KIND", "PRODUCT", "LINK"});
  for (const auto& device : *devices) {
    table.add_row({device.name.empty() ? "-" : device.name, device.address,
                   std::to_string(device.port), device_kind_text(device.kind),
                   device.product.empty() ? "-" : device.product,
                   device.configured ? "configured" : ""});
  }
  return table.lines();
}

std::vector<std::string> render_cloud(const RelayStatusSnapshot& snapshot) {
  constexpr std::size_t kWidth = 16;
  std::vector<std::string> lines;
  lines.push_back(
      aligned_pair("Cloud service", health_line(snapshot.health.cloud, snapshot), kWidth));
  // An unknown login has no line at all, unlike the other parts, because the monitor only ever
  // learns that a login is missing and has nothing to say otherwise.
  if (snapshot.health.login.level != HealthLevel::kUnknown) {
    lines.push_back(
        aligned_pair("Cloud login", health_line(snapshot.health.login, snapshot), kWidth));
  }
  // Ends the block early, since the lines that follow all read from the upload snapshot.
  if (!snapshot.uploads) {
    lines.push_back(aligned_pair("Uploads", kUnknown, kWidth));
    return lines;
  }
  const auto& up = *snapshot.uploads;
  lines.push_back(aligned_pair("Uploads", health_line(snapshot.health.uploads, snapshot), kWidth));
  lines.push_back(aligned_pair("Upload worker", upload_state_text(up.state), kWidth));
  // The count can be known while the oldest time is not, as when reading that row failed; the bare
  // number is shown then.
  if (snapshot.health.waiting_rows > 0) {
    lines.push_back(aligned_pair(
        "Waiting rows",
        snapshot.health.oldest_waiting_utc_ms
            ? fmt::format("{}, the oldest for {}", snapshot.health.waiting_rows,
                          format_age(*snapshot.health.oldest_waiting_utc_ms, snapshot.taken_utc_ms))
            : std::to_string(snapshot.health.waiting_rows),
        kWidth));
  }
  lines.push_back(aligned_pair(
      "Sent / retried",
      fmt::format("{} / {} ({} set aside)", up.sent_count, up.retry_count, up.set_aside_count),
      kWidth));
  lines.push_back(aligned_pair("Failed passes", std::to_string(up.failed_passes), kWidth));
  lines.push_back(aligned_pair(
      "Last sent",
      up.last_sent_utc_ms ? fmt::format("{} (record {})", format_local_ms(*up.last_sent_utc_ms),
                                        ConsoleTable::cell_text(up.last_sent_reference))
                          : "-",
      kWidth));
  lines.push_back(aligned_pair(
      "Notice", up.notice.empty() ? "-" : ConsoleTable::cell_text(up.notice, 200), kWidth));
  return lines;
}

std::vector<std::string> render_queue(
    const std::optional<std::map<app::CloudQueueStatus, std::int64_t>>& counts) {
  if (!counts) return {"Queue: unknown"};
  ConsoleTable table({"STATUS", "ROWS"});
  // std::map iterates in key order, so the rows follow the order of the enumerators' values
  // whatever the counts are.
  for (const auto& [status, count] : *counts) {
    table.add_row({std::string(timing::enum_name(status)), std::to_string(count)});
  }
  return table.lines();
}

std::vector<std::string> render_records(const std::vector<app::StoredRecord>& records) {
  if (records.empty()) return {"No records."};
  ConsoleTable table({"KIND", "NO.", "PARENT", "KEY 2", "ENTRIES", "STORED"});
  for (const auto& record : records) {
    table.add_row({record_kind_text(record.kind), device_record_number(record),
                   text_or_dash(record.parent_id), text_or_dash(record.second_key),
                   text_or_dash(record.entry_count), format_local_ms(record.created_utc_ms)});
  }
  return table.lines();
}

// Puts the short health lines on top and the detailed blocks below, with an empty line between
// blocks. It uses the snapshot alone, so the parts of one output belong to the same reading.
std::vector<std::string> render_status(const RelayStatusSnapshot& snapshot) {
  std::vector<std::string> lines;
  const auto append = [&](const std::vector<std::string>& part) {
    lines.insert(lines.end(), part.begin(), part.end());
  };
  lines.push_back(fmt::format("Relay {} at {}", snapshot.version.value_or(kUnknown),
                              format_local_ms(snapshot.taken_utc_ms)));
  constexpr std::size_t kWidth = 16;
  const RelayHealth& h = snapshot.health;
  lines.push_back(aligned_pair("Link", health_line(h.link, snapshot), kWidth));
  lines.push_back(aligned_pair("Cloud service", health_line(h.cloud, snapshot), kWidth));
  if (h.login.level != HealthLevel::kUnknown) {
    lines.push_back(aligned_pair("Cloud login", health_line(h.login, snapshot), kWidth));
  }
  lines.push_back(aligned_pair("Uploads", health_line(h.uploads, snapshot), kWidth));
  lines.emplace_back();
  append(render_links(snapshot.links));
  lines.emplace_back();
  append(render_cloud(snapshot));
  lines.emplace_back();
  append(render_queue(snapshot.queue_counts));
  lines.emplace_back();
  lines.push_back(fmt::format("Stored records: {}", snapshot.record_count
                                                        ? std::to_string(*snapshot.record_count)
                                                        : kUnknown));
  // A failed or unavailable read is worded as unknown, while a successful read of an empty store
  // goes to render_records() and comes out as "No records."
  if (snapshot.last_records) {
    append(render_records(*snapshot.last_records));
  } else {
    lines.push_back("Last records: unknown");
  }
  if (!snapshot.problems.empty()) {
    lines.emplace_back();
    lines.push_back("Problems:");
    for (const auto& problem : snapshot.problems) {
      // The indent is added outside cell_text(), so it is not part of the text that the 300 limit
      // is applied to.
      lines.push_back("  " + ConsoleTable::cell_text(problem, 300));
    }
  }
  return lines;
}

}  // namespace pacenet::ops
