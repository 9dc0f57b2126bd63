#pragma once
// RelayStatusMonitor: what the operator interfaces show of the relay now, pulled on demand from
// the live objects: the link sessions, whether the cloud service can be reached and what the
// uploads are doing, how many queue rows wait in each send status, and the records stored last.
// snapshot() reads every source once and returns a plain RelayStatusSnapshot; the console, the
// web status page and the tray render it as they like (render_* below are the console's tables).
//
// Every source is optional: a null one leaves its part of the snapshot empty (shown as unknown).
// A source that fails while read (a database that is locked, a pool that is exhausted) also
// leaves its part empty and adds a line to `problems`; snapshot() itself never throws.
//
// Thread-safety: snapshot() may be called from any thread at the same time; the sources must
// outlive the monitor and be safe for concurrent use (they all are).

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_upload_status.h"
#include "core/cloud_queue_entity.h"
#include "core/stored_record.h"
#include "runtime/clock.h"
#include "timing/decode/protocol_mode.h"
#include "timing/model/link_kind.h"

namespace pacenet::app {
class DataSource;
}  // namespace pacenet::app
namespace pacenet::timing {
class AppInfo;
class LinkManager;
}  // namespace pacenet::timing
namespace pacenet::cloud {
class CloudConnectivity;
class CloudQueueService;
class TimingStoreService;
}  // namespace pacenet::cloud

namespace pacenet::ops {

struct LinkSessionView {
  std::string host;
  std::int32_t port = 0;
  timing::LinkKind kind = timing::LinkKind::kSecondKind;
  bool connected = false;
  timing::ProtocolMode protocol_mode = timing::ProtocolMode::kAwaitHeader;
  std::string peer_name;  // the peer's name once its header came, else the remote host name
  std::size_t pending_requests = 0;
};

// A timing device that answered the discovery on the local network.
struct DeviceView {
  std::string name;
  std::string address;  // the one to connect to
  std::int32_t port = 0;
  std::optional<timing::LinkKind> kind;  // none: a timing program on this computer
  std::string product;
  bool configured = false;  // the relay's link session goes to it
};

// How one part of the relay is doing, as every operator surface shows it: a level (shown as a
// colour and a word), the part's own state in words, since when it has been so, and why.
enum class HealthLevel { kUnknown, kOk, kDegraded, kDown };

struct HealthState {
  HealthLevel level = HealthLevel::kUnknown;
  std::string state = "unknown";  // "connected", "not reachable", "stopped", …
  // When the part entered this state, as far as the relay knows (for a state the monitor only
  // sees when it is asked, the first time it saw it).
  std::optional<std::int64_t> since_utc_ms;
  std::string reason;  // why, and what to do about it where that helps; empty when ok
};

struct RelayHealth {
  HealthState link;
  HealthState cloud;
  // The cloud login: down while the upload status says that rows are held back for want of a
  // usable login ("not logged in: …"); unknown otherwise (nothing claims it works).
  HealthState login;
  HealthState uploads;
  std::int64_t waiting_rows = 0;  // queue rows waiting to be sent
  std::optional<std::int64_t> oldest_waiting_utc_ms;
};

struct RelayStatusSnapshot {
  std::int64_t taken_utc_ms = 0;
  std::optional<std::string> version;
  std::optional<std::vector<LinkSessionView>> links;  // by host
  std::optional<bool> cloud_connected;
  std::optional<cloud::CloudUploadSnapshot> uploads;
  std::optional<std::map<app::CloudQueueStatus, std::int64_t>> queue_counts;  // every status
  std::optional<std::int64_t> record_count;
  std::optional<std::vector<app::StoredRecord>> last_records;  // newest first
  RelayHealth health;
  // One line for every part whose state is not ok, then one for every source that failed.
  std::vector<std::string> problems;
};

struct RelayStatusSources {
  const timing::AppInfo* app_info = nullptr;
  timing::LinkManager* link_manager = nullptr;
  const cloud::CloudConnectivity* connectivity = nullptr;
  const cloud::CloudUploadStatus* upload_status = nullptr;
  cloud::CloudQueueService* queue = nullptr;
  cloud::TimingStoreService* store = nullptr;
  // Where the last stored records are read; without it they are unknown.
  app::DataSource* data_source = nullptr;
  runtime::Clock* clock = &runtime::SystemClock::instance();
};

struct RelayStatusSettings {
  std::size_t last_records = 5;
  // Rows that wait longer than this while nothing has been sent for as long mean that the
  // uploads have stopped: one upload pass and a pause after a failed one fit well within it.
  runtime::Millis upload_pass{60'000};
  // The setting that names the timing link, for the hint when none is configured.
  std::string link_address_key = "link.address";
};

class RelayStatusMonitor {
 public:
  explicit RelayStatusMonitor(RelayStatusSources sources, RelayStatusSettings settings = {});

  RelayStatusSnapshot snapshot() const;
  // The parts of snapshot(), for callers that show one.
  std::optional<std::vector<LinkSessionView>> links() const;
  // The devices that answer the discovery (the link manager's, cached for its cache period; may
  // block for one discovery), each marked when a link session goes to it. None without a link
  // manager. Not part of snapshot(), which never waits on the network.
  std::optional<std::vector<DeviceView>> devices() const;

  const RelayStatusSources& sources() const { return sources_; }

 private:
  void assess(RelayStatusSnapshot& snapshot) const;
  // When `key` entered `state`: the time of the first look that saw it in that state.
  std::int64_t since(const std::string& key, const std::string& state, std::int64_t now) const;

  RelayStatusSources sources_;
  RelayStatusSettings settings_;
  mutable std::mutex since_mutex_;
  // key -> (state, first seen)
  mutable std::map<std::string, std::pair<std::string, std::int64_t>> since_;  // guarded
};

// "ok", "degraded", "down", "unknown".
std::string_view health_word(HealthLevel level);
// One line for the tray and the top of the status views: each part's word and state.
std::string render_summary(const RelayStatusSnapshot& snapshot);
// How long from `from_utc_ms` to `now_utc_ms`, in the largest fitting units: "45 s",
// "12 min", "3 h 5 min", "2 d 4 h".
std::string format_age(std::int64_t from_utc_ms, std::int64_t now_utc_ms);

// Stored records in the order of `order` (an ORDER BY list), at most `limit`, whose `condition`
// holds (a WHERE clause with at most one '?', bound to `key`; empty for all). Rows of a kind this
// program does not know are skipped (with a warning). Throws what the database throws.
std::vector<app::StoredRecord> read_stored_records(app::DataSource& data_source,
                                                   const std::string& condition,
                                                   std::optional<std::int64_t> key,
                                                   const std::string& order, std::size_t limit);

// The console's renderings: aligned lines without line ends; a missing part reads "unknown".
std::vector<std::string> render_status(const RelayStatusSnapshot& snapshot);
std::vector<std::string> render_links(const std::optional<std::vector<LinkSessionView>>& links);
std::vector<std::string> render_cloud(const RelayStatusSnapshot& snapshot);
std::vector<std::string> render_queue(
    const std::optional<std::map<app::CloudQueueStatus, std::int64_t>>& counts);
std::vector<std::string> render_records(const std::vector<app::StoredRecord>& records);
std::vector<std::string> render_devices(const std::optional<std::vector<DeviceView>>& devices);
// "FIRST_KIND", or "this computer" for a timing program found on this computer.
std::string device_kind_text(const std::optional<timing::LinkKind>& kind);

// UTC milliseconds as "2023-11-14 22:13:20.000Z".
std::string format_utc_ms(std::int64_t utc_ms);
// UTC milliseconds in the relay's local time zone with its offset: "2023-11-14 23:13:20 +01:00".
std::string format_local_ms(std::int64_t utc_ms);
// The kind of a stored record in words ("timing record", "link data").
std::string record_kind_text(app::StoredRecordKind kind);
// The number the timing device gives the record, as the operator knows it: its first key where
// the record has one, else its id unless the relay made that id up itself; "-" for neither.
std::string device_record_number(const app::StoredRecord& record);

}  // namespace pacenet::ops
