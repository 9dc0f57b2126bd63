#include "operator/relay_status_monitor.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/Nullable.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <exception>

#include "app/core/data_source.h"
#include "app/core/sql_nullable.h"
#include "cloud/cloud_connectivity.h"
#include "cloud/cloud_queue_service.h"
#include "cloud/timing_store_service.h"
#include "operator/console_table.h"
#include "timing/app_info.h"
#include "timing/enum_table.h"
#include "timing/link_manager.h"

namespace pacenet::ops {

using namespace Poco::Data::Keywords;

namespace {

using app::optional_of;

constexpr const char* kUnknown = "unknown";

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
  return kUnknown;
}

// Runs one read of a source; a failure becomes a problem line and an empty part.
template <class Read>
auto guarded(std::vector<std::string>& problems, const char* what, Read&& read)
    -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const std::exception& e) {
    problems.push_back(fmt::format("{}: {}", what, e.what()));
  } catch (...) {
    problems.push_back(fmt::format("{}: unknown failure", what));
  }
  return std::nullopt;
}

}  // namespace

RelayStatusMonitor::RelayStatusMonitor(RelayStatusSources sources, RelayStatusSettings settings)
    : sources_(sources), settings_(settings) {
  if (sources_.clock == nullptr) sources_.clock = &runtime::SystemClock::instance();
}

std::optional<std::vector<LinkSessionView>> RelayStatusMonitor::links() const {
  if (sources_.link_manager == nullptr) return std::nullopt;
  std::vector<LinkSessionView> views;
  for (const auto& [host, session] : sources_.link_manager->get_sessions()) {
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

RelayStatusSnapshot RelayStatusMonitor::snapshot() const {
  RelayStatusSnapshot snapshot;
  auto& problems = snapshot.problems;
  snapshot.taken_utc_ms = sources_.clock->now_utc_ms();
  if (sources_.app_info) snapshot.version = sources_.app_info->get_version_text();
  if (auto links = guarded(problems, "links", [&] { return this->links(); })) {
    snapshot.links = std::move(*links);
  }
  if (sources_.connectivity) {
    snapshot.cloud_connected =
        guarded(problems, "cloud", [&] { return sources_.connectivity->connected(); });
  }
  if (sources_.upload_status) snapshot.uploads = sources_.upload_status->snapshot();
  if (sources_.queue) {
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
    snapshot.last_records = guarded(problems, "last records", [&] {
      return read_stored_records(*sources_.data_source, "", std::nullopt,
                                 "created_ms DESC, record_id DESC", settings_.last_records);
    });
  }
  return snapshot;
}

std::vector<app::StoredRecord> read_stored_records(app::DataSource& data_source,
                                                   const std::string& condition,
                                                   std::optional<std::int64_t> key,
                                                   const std::string& order, std::size_t limit) {
  app::PooledConnection connection = data_source.borrow();
  std::vector<Poco::Int64> ids;
  std::vector<std::string> kinds;
  std::vector<Poco::Nullable<Poco::Int64>> parents, firsts, seconds;
  std::vector<Poco::Nullable<Poco::Int32>> entries;
  std::vector<Poco::Int64> created;
  std::vector<std::string> bodies;
  Poco::Int64 bound_key = key.value_or(0);
  Poco::Int64 bound_limit = static_cast<Poco::Int64>(limit);
  std::string sql =
      "SELECT record_id, kind, parent_id, first_key, second_key, entry_count, created_ms, body "
      "FROM stored_record";
  if (!condition.empty()) sql += " WHERE " + condition;
  sql += " ORDER BY " + order + " LIMIT ?";
  Poco::Data::Statement select(connection.session());
  select << connection.sql(sql);
  if (key) select, use(bound_key);
  select, use(bound_limit), into(ids), into(kinds), into(parents), into(firsts), into(seconds),
      into(entries), into(created), into(bodies);
  select.execute();
  std::vector<app::StoredRecord> records;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto kind = timing::enum_find_name<app::StoredRecordKind>(kinds[i]);
    if (!kind) continue;
    app::StoredRecord record;
    record.record_id = ids[i];
    record.kind = *kind;
    record.parent_id = optional_of(parents[i]);
    record.first_key = optional_of(firsts[i]);
    record.second_key = optional_of(seconds[i]);
    record.entry_count = optional_of(entries[i]);
    record.created_utc_ms = created[i];
    record.body = bodies[i];
    records.push_back(std::move(record));
  }
  return records;
}

std::string format_utc_ms(std::int64_t utc_ms) {
  const std::time_t seconds = static_cast<std::time_t>(utc_ms / 1000 - (utc_ms % 1000 < 0));
  const auto millis = ((utc_ms % 1000) + 1000) % 1000;
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return fmt::format("{} ms", utc_ms);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     millis);
}

std::vector<std::string> render_links(const std::optional<std::vector<LinkSessionView>>& links) {
  if (!links) return {"Links: unknown"};
  if (links->empty()) return {"Links: none"};
  ConsoleTable table({"HOST", "PORT", "KIND", "STATE", "MODE", "PEER", "PENDING"});
  for (const auto& link : *links) {
    table.add_row({link.host, std::to_string(link.port), std::string(timing::enum_name(link.kind)),
                   link.connected ? "connected" : "not connected",
                   std::string(timing::enum_name(link.protocol_mode)),
                   link.peer_name.empty() ? "-" : link.peer_name,
                   std::to_string(link.pending_requests)});
  }
  return table.lines();
}

std::vector<std::string> render_cloud(const RelayStatusSnapshot& snapshot) {
  constexpr std::size_t kWidth = 16;
  std::vector<std::string> lines;
  lines.push_back(aligned_pair("Cloud service",
                               snapshot.cloud_connected
                                   ? (*snapshot.cloud_connected ? "reachable" : "not reachable")
                                   : kUnknown,
                               kWidth));
  if (!snapshot.uploads) {
    lines.push_back(aligned_pair("Uploads", kUnknown, kWidth));
    return lines;
  }
  const auto& up = *snapshot.uploads;
  lines.push_back(aligned_pair("Uploads", upload_state_text(up.state), kWidth));
  lines.push_back(aligned_pair(
      "Sent / retried",
      fmt::format("{} / {} ({} set aside)", up.sent_count, up.retry_count, up.set_aside_count),
      kWidth));
  lines.push_back(aligned_pair("Failed passes", std::to_string(up.failed_passes), kWidth));
  lines.push_back(aligned_pair(
      "Last sent",
      up.last_sent_utc_ms ? fmt::format("{} (record {})", format_utc_ms(*up.last_sent_utc_ms),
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
  for (const auto& [status, count] : *counts) {
    table.add_row({std::string(timing::enum_name(status)), std::to_string(count)});
  }
  return table.lines();
}

std::vector<std::string> render_records(const std::vector<app::StoredRecord>& records) {
  if (records.empty()) return {"No records."};
  ConsoleTable table({"ID", "KIND", "PARENT", "KEY 1", "KEY 2", "ENTRIES", "CREATED"});
  for (const auto& record : records) {
    table.add_row({std::to_string(record.record_id), std::string(timing::enum_name(record.kind)),
                   text_or_dash(record.parent_id), text_or_dash(record.first_key),
                   text_or_dash(record.second_key), text_or_dash(record.entry_count),
                   format_utc_ms(record.created_utc_ms)});
  }
  return table.lines();
}

std::vector<std::string> render_status(const RelayStatusSnapshot& snapshot) {
  std::vector<std::string> lines;
  const auto append = [&](const std::vector<std::string>& part) {
    lines.insert(lines.end(), part.begin(), part.end());
  };
  lines.push_back(fmt::format("Relay {} at {}", snapshot.version.value_or(kUnknown),
                              format_utc_ms(snapshot.taken_utc_ms)));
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
  if (snapshot.last_records) {
    append(render_records(*snapshot.last_records));
  } else {
    lines.push_back("Last records: unknown");
  }
  for (const auto& problem : snapshot.problems) {
    lines.push_back("Could not read " + ConsoleTable::cell_text(problem, 200));
  }
  return lines;
}

}  // namespace pacenet::ops
