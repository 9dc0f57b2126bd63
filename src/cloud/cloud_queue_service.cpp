/*
 * Stores cloud queue entries as rows of cloud_queue and reads them back by page, by id or as the
 * newest of a kind and reference. The entity reads share one column list and the Rows buffer,
 * which describes a row it cannot map as a defect instead of throwing the mapping error.
 * set_status() and mark_sent() change only rows in one of the three pending statuses, so a row
 * that has left them stays as it is, while save() with an id overwrites the row whatever its
 * status.
 */
#include "cloud/cloud_queue_service.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/Nullable.h>

#include "core/sql_nullable.h"

namespace pacenet::cloud {

using namespace Poco::Data::Keywords;
using app::CloudQueueEntity;
using app::CloudQueueKind;
using app::CloudQueueStatus;

namespace {

using app::nullable_of;
using app::optional_of;

// Poco hands result columns to the into() targets by position, so this order must match
// Rows::bind(). The trailing space lets a WHERE clause follow directly.
constexpr const char* kColumns =
    "SELECT id, kind, status, created_ms, reference, updated_ms, number_a, number_b, number_c, "
    "text_a, payload, attempts, failure FROM cloud_queue ";

std::string name_of(CloudQueueStatus status) { return std::string(timing::enum_name(status)); }

// The columns of a select of kColumns, read into one vector per column.
struct Rows {
  std::vector<Poco::Int64> ids;
  std::vector<std::string> kinds;
  std::vector<std::string> statuses;
  std::vector<Poco::Int64> created;
  std::vector<std::string> references;
  std::vector<Poco::Int64> updated;
  // Nullable keeps a NULL apart from a stored 0 or an empty text.
  std::vector<Poco::Nullable<Poco::Int64>> number_a, number_b, number_c;
  std::vector<Poco::Nullable<std::string>> text_a, payload;
  std::vector<Poco::Int32> attempts;
  std::vector<Poco::Nullable<std::string>> failures;

  // The vectors are filled by reference when the statement executes, so the Rows object must still
  // be there, unmoved, at that time.
  void bind(Poco::Data::Statement& select) {
    select, into(ids), into(kinds), into(statuses), into(created), into(references), into(updated),
        into(number_a), into(number_b), into(number_c), into(text_a), into(payload), into(attempts),
        into(failures);
  }

  // The id and update time are set before anything can fail, and the status before the kind is
  // examined, so a caller can still identify a defective row.
  CloudQueueRead read(std::size_t i) const {
    CloudQueueRead row;
    row.id = ids[i];
    row.updated_utc_ms = updated[i];
    const auto status = timing::enum_find_name<CloudQueueStatus>(statuses[i]);
    const auto kind = timing::enum_find_name<CloudQueueKind>(kinds[i]);
    if (!status) {
      row.defect = "unknown status '" + statuses[i] + "'";
      return row;
    }
    row.status = *status;
    if (!kind) {
      row.defect = "unknown kind '" + kinds[i] + "'";
      return row;
    }
    app::CloudQueueColumns columns{optional_of(number_a[i]), optional_of(number_b[i]),
                                   optional_of(number_c[i]), optional_of(text_a[i]),
                                   optional_of(payload[i])};
    try {
      // Filled aside and moved into the row only when complete, so a mapping error leaves
      // row.entity unset beside the defect.
      CloudQueueEntity entity;
      entity.fields = app::fields_from_columns(*kind, columns);
      entity.id = ids[i];
      entity.status = *status;
      entity.created_utc_ms = created[i];
      entity.reference = references[i];
      entity.updated_utc_ms = updated[i];
      entity.attempts = attempts[i];
      entity.failure = optional_of(failures[i]);
      row.entity = std::move(entity);
    } catch (const app::CloudQueueMappingError& e) {
      row.defect = e.what();
    }
    return row;
  }
};

// placeholders(3) gives "?, ?, ?". Its callers return early for an empty list, so no empty IN ()
// is built.
std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

}  // namespace

CloudQueueService::CloudQueueService(app::DataSource& data_source) : data_source_(data_source) {}

CloudQueueEntity CloudQueueService::save(CloudQueueEntity entity) {
  app::PooledConnection connection = data_source_.borrow();
  return save(connection, std::move(entity));
}

// For a caller that already holds a connection, so the write can take part in a transaction open
// on it.
CloudQueueEntity CloudQueueService::save(app::PooledConnection& connection,
                                         CloudQueueEntity entity) {
  const app::CloudQueueColumns columns = app::to_columns(entity.fields);
  // use() binds by reference, so every bound value needs a named variable that lives until the
  // statement has run; `now` runs it within the expression.
  std::string kind(timing::enum_name(entity.kind()));
  std::string status = name_of(entity.status);
  Poco::Int64 created = entity.created_utc_ms;
  Poco::Int64 updated = entity.updated_utc_ms;
  auto number_a = nullable_of<Poco::Int64>(columns.number_a);
  auto number_b = nullable_of<Poco::Int64>(columns.number_b);
  auto number_c = nullable_of<Poco::Int64>(columns.number_c);
  auto text_a = nullable_of<std::string>(columns.text_a);
  auto payload = nullable_of<std::string>(columns.payload);
  Poco::Int32 attempts = entity.attempts;
  auto failure = nullable_of<std::string>(entity.failure);
  // Taken once the columns are converted, so the lock is not held during that work.
  const auto write = connection.write_lock();
  // Id 0 marks an entity that is not stored yet. RETURNING gives the new id in the same statement,
  // and it is put into the returned entity, so saving that one again updates the same row.
  if (entity.id == 0) {
    Poco::Int64 id = 0;
    connection.session() << connection.sql(
        "INSERT INTO cloud_queue (kind, status, created_ms, reference, "
        "updated_ms, number_a, number_b, number_c, text_a, payload, "
        "attempts, failure) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "RETURNING id"),
        use(kind), use(status), use(created), use(entity.reference), use(updated), use(number_a),
        use(number_b), use(number_c), use(text_a), use(payload), use(attempts), use(failure),
        into(id), now;
    entity.id = id;
  } else {
    // An id without a row changes nothing, and the entity comes back as it was given.
    Poco::Int64 id = entity.id;
    connection.session() << connection.sql(
        "UPDATE cloud_queue SET kind = ?, status = ?, created_ms = ?, "
        "reference = ?, updated_ms = ?, number_a = ?, number_b = ?, "
        "number_c = ?, text_a = ?, payload = ?, attempts = ?, "
        "failure = ? WHERE id = ?"),
        use(kind), use(status), use(created), use(entity.reference), use(updated), use(number_a),
        use(number_b), use(number_c), use(text_a), use(payload), use(attempts), use(failure),
        use(id), now;
  }
  return entity;
}

std::vector<CloudQueueRead> CloudQueueService::find_page(const std::set<CloudQueueStatus>& statuses,
                                                         PageRequest request) {
  if (statuses.empty() || request.size <= 0 || request.page < 0) return {};
  app::PooledConnection connection = data_source_.borrow();
  std::vector<std::string> names;
  for (CloudQueueStatus status : statuses) names.push_back(name_of(status));
  Poco::Int64 limit = request.size;
  // Widened first so that the product is computed in 64 bits. Pages count from 0: page 2 of size
  // 50 skips 100 rows.
  Poco::Int64 offset = static_cast<Poco::Int64>(request.page) * request.size;
  Rows rows;
  Poco::Data::Statement select(connection.session());
  // Without ORDER BY, pages could repeat or skip rows. The offset counts the rows that match now:
  // if ten rows of page 0 leave the chosen statuses, page 1 begins ten rows further on than it
  // would have.
  select << connection.sql(std::string(kColumns) + "WHERE status IN (" +
                           placeholders(names.size()) + ") ORDER BY id LIMIT ? OFFSET ?");
  // Values fill the placeholders in the order they are bound: the statuses, then limit and offset.
  // names must not change before execute(), because its elements are bound by reference.
  for (std::string& name : names) select, use(name);
  select, use(limit), use(offset);
  rows.bind(select);
  select.execute();
  std::vector<CloudQueueRead> page;
  page.reserve(rows.ids.size());
  for (std::size_t i = 0; i < rows.ids.size(); ++i) page.push_back(rows.read(i));
  return page;
}

// Looks at the status alone, so it includes rows whose kind or fields find_page() would report as
// a defect.
std::int64_t CloudQueueService::count(const std::set<CloudQueueStatus>& statuses) {
  if (statuses.empty()) return 0;
  app::PooledConnection connection = data_source_.borrow();
  std::vector<std::string> names;
  for (CloudQueueStatus status : statuses) names.push_back(name_of(status));
  Poco::Int64 n = 0;
  Poco::Data::Statement select(connection.session());
  select << connection.sql("SELECT COUNT(*) FROM cloud_queue WHERE status IN (" +
                           placeholders(names.size()) + ")");
  for (std::string& name : names) select, use(name);
  select, into(n);
  select.execute();
  return n;
}

std::optional<CloudQueueEntity> CloudQueueService::find(std::int64_t id) {
  app::PooledConnection connection = data_source_.borrow();
  Poco::Int64 bound = id;
  Rows rows;
  Poco::Data::Statement select(connection.session());
  select << connection.sql(std::string(kColumns) + "WHERE id = ?"), use(bound);
  rows.bind(select);
  select.execute();
  if (rows.ids.empty()) return std::nullopt;
  // A row that cannot be mapped gives none, just like a missing id; its defect text is seen only
  // through find_page().
  return rows.read(0).entity;
}

// Latest means the highest id, not the latest update time. If that row cannot be mapped the result
// is none, and no older row is tried.
std::optional<CloudQueueEntity> CloudQueueService::find_latest(CloudQueueKind kind,
                                                               const std::string& reference) {
  app::PooledConnection connection = data_source_.borrow();
  std::string kind_name(timing::enum_name(kind));
  // use() needs a non-const reference, hence the copy of the argument.
  std::string bound_reference = reference;
  Rows rows;
  Poco::Data::Statement select(connection.session());
  select << connection.sql(std::string(kColumns) +
                           "WHERE kind = ? AND reference = ? ORDER BY id DESC LIMIT 1"),
      use(kind_name), use(bound_reference);
  rows.bind(select);
  select.execute();
  if (rows.ids.empty()) return std::nullopt;
  return rows.read(0).entity;
}

// Moves a pending row to `status` and returns whether it did; false means that the id is unknown
// or the row is no longer pending. The test and the change are one statement, so when two callers
// move the same row out of the pending statuses, only the first gets true.
bool CloudQueueService::set_status(std::int64_t id, CloudQueueStatus status,
                                   std::int64_t updated_utc_ms, std::optional<std::string> failure,
                                   bool count_attempt) {
  app::PooledConnection connection = data_source_.borrow();
  std::string name = name_of(status);
  Poco::Int64 updated = updated_utc_ms;
  // No failure is written as NULL, which also clears the reason of an earlier attempt.
  auto failure_text = nullable_of<std::string>(failure);
  // Added to the stored number within the statement, so the count does not depend on a copy of the
  // row read earlier.
  Poco::Int32 step = count_attempt ? 1 : 0;
  Poco::Int64 bound = id;
  std::string pending_new = name_of(CloudQueueStatus::kNew);
  std::string pending_first = name_of(CloudQueueStatus::kFirstRetry);
  std::string pending_second = name_of(CloudQueueStatus::kSecondRetry);
  const auto write = connection.write_lock();
  Poco::Data::Statement update(connection.session());
  update << connection.sql(
      "UPDATE cloud_queue SET status = ?, updated_ms = ?, failure = ?, "
      "attempts = attempts + ? WHERE id = ? AND status IN (?, ?, ?)"),
      use(name), use(updated), use(failure_text), use(step), use(bound), use(pending_new),
      use(pending_first), use(pending_second);
  return update.execute() > 0;
}

// Ids that are unknown or no longer pending are passed over, and a repeated id counts once because
// IN tests membership: {4, 4, 9} with only row 4 pending returns 1.
std::int64_t CloudQueueService::mark_sent(const std::vector<std::int64_t>& ids,
                                          std::int64_t updated_utc_ms) {
  if (ids.empty()) return 0;
  app::PooledConnection connection = data_source_.borrow();
  std::string name = name_of(CloudQueueStatus::kSent);
  Poco::Int64 updated = updated_utc_ms;
  std::vector<Poco::Int64> bound(ids.begin(), ids.end());
  std::string pending_new = name_of(CloudQueueStatus::kNew);
  std::string pending_first = name_of(CloudQueueStatus::kFirstRetry);
  std::string pending_second = name_of(CloudQueueStatus::kSecondRetry);
  app::WriteTransaction transaction(connection);
  Poco::Data::Statement update(connection.session());
  // Two ids make seven placeholders: the new status, the time, three pending statuses and the ids.
  // The ids stand last in the text, so they are bound last. Each id takes one parameter, so the
  // database's limit on parameters also limits the length of the list.
  update << connection.sql(
      "UPDATE cloud_queue SET status = ?, updated_ms = ?, failure = NULL WHERE status IN (?, ?, "
      "?) AND id IN (" +
      placeholders(bound.size()) + ")"),
      use(name), use(updated), use(pending_new), use(pending_first), use(pending_second);
  for (Poco::Int64& id : bound) update, use(id);
  const std::int64_t changed = static_cast<std::int64_t>(update.execute());
  // Comes before the return, so the count the caller gets is of changes already committed.
  transaction.commit();
  return changed;
}

}  // namespace pacenet::cloud
