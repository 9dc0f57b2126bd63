#pragma once
// CloudQueueService: the outgoing queue in the database (rows of cloud_queue). The upload worker
// saves new rows and reads the ones to send page by page; the record sender moves a row to its
// next send status; the console and the web page through it.
//
// Order: ascending row id, first in, first out. A stored row that does not make a queue row of
// its kind (a kind this program does not know, an empty column its kind needs) is still returned,
// as a CloudQueueRead without entity and with the reason, so that the caller can set it aside
// instead of stopping at it.
//
// Thread-safety: safe for concurrent use (each call borrows its own connection). Database failures
// throw (DataSourceException or Poco::Data exceptions).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/cloud_queue_entity.h"
#include "core/data_source.h"

namespace pacenet::cloud {

struct PageRequest {
  std::int32_t page = 0;  // 0 for the first
  std::int32_t size = 20;
};

// One row as read: its id, status and last change, and the row itself when it could be mapped.
struct CloudQueueRead {
  std::int64_t id = 0;
  app::CloudQueueStatus status = app::CloudQueueStatus::kNew;
  std::int64_t updated_utc_ms = 0;
  std::optional<app::CloudQueueEntity> entity;
  std::string defect;  // why there is no entity
};

class CloudQueueService {
 public:
  // `data_source` must outlive this object.
  explicit CloudQueueService(app::DataSource& data_source);

  // Inserts a row with id 0 (and sets its id), or updates the row with the entity's id.
  // Returns the row as saved.
  app::CloudQueueEntity save(app::CloudQueueEntity entity);
  // The same on `connection`, inside the caller's transaction when it has one open.
  app::CloudQueueEntity save(app::PooledConnection& connection, app::CloudQueueEntity entity);

  // Page `request.page` of the rows whose status is one of `statuses`, ascending id.
  std::vector<CloudQueueRead> find_page(const std::set<app::CloudQueueStatus>& statuses,
                                        PageRequest request);
  // How many rows have one of `statuses`.
  std::int64_t count(const std::set<app::CloudQueueStatus>& statuses);

  // The row of this id, or none (also when it cannot be mapped).
  std::optional<app::CloudQueueEntity> find(std::int64_t id);
  // The newest row of `kind` for `reference` (the record id as text), or none.
  std::optional<app::CloudQueueEntity> find_latest(app::CloudQueueKind kind,
                                                   const std::string& reference);

  // Sets the status of row `id`, its change time and its failure text (none clears it), counting
  // one attempt more when `count_attempt`. Only a row still waiting to be sent (NEW or a retry
  // status) changes; returns whether it did.
  bool set_status(std::int64_t id, app::CloudQueueStatus status, std::int64_t updated_utc_ms,
                  std::optional<std::string> failure, bool count_attempt);

  // Marks the rows of `ids` SENT at `updated_utc_ms` (clearing their failure text), all in one
  // transaction: either every one of them changes or none does. Only rows still waiting to be
  // sent change; returns how many did.
  std::int64_t mark_sent(const std::vector<std::int64_t>& ids, std::int64_t updated_utc_ms);

 private:
  app::DataSource& data_source_;
};

}  // namespace pacenet::cloud
