/*
 * Keeps a bounded pool of database sessions and lends each to one borrower at a time, through a
 * handle that gives it back when destroyed. borrow() takes an idle session, opens a new one or
 * waits; give_back() returns it to the idle list or closes it. A background thread trims old idle
 * sessions, reports long loans and opens spares. mutex_ guards the lists, the counters, opening_
 * and closed_, and is let go before a session is opened, validated or closed, since those steps
 * may be slow or take it themselves. On SQLite, writers additionally queue at a re-entrant gate.
 */
#include "core/data_source.h"

#include <Poco/Data/PostgreSQL/Connector.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SessionFactory.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <utility>

#include "runtime/logging.h"
#include "runtime/thread_name.h"

namespace pacenet::app {

using namespace Poco::Data::Keywords;
using runtime::Millis;
using runtime::SteadyTime;

// One physical connection with its bookkeeping. While pooled it sits in either idle_ or lent_;
// last_returned drives eviction, last_validated decides whether borrow() tests it again, and
// lent_at and borrower serve the abandonment warning.
struct PooledConnection::Slot {
  std::unique_ptr<Poco::Data::Session> session;
  std::uint64_t serial = 0;
  SteadyTime last_returned{};
  SteadyTime last_validated{};
  SteadyTime lent_at{};
  std::thread::id borrower;
  bool abandon_logged = false;
};

namespace {

SqlDialect dialect_of(const std::string& connector) {
  if (connector == kSqliteConnector) return SqlDialect::kSqlite;
  if (connector == kPostgresConnector) return SqlDialect::kPostgres;
  throw DataSourceException("database connector '" + connector +
                            "' is not known (expected SQLite or PostgreSQL)");
}

// Registration is process-wide while each DataSource constructor calls this, hence the call_once.
void register_connectors() {
  static std::once_flag once;
  std::call_once(once, [] {
    Poco::Data::SQLite::Connector::registerConnector();
    Poco::Data::PostgreSQL::Connector::registerConnector();
  });
}

// The connection target for log lines: never the password of a connect string.
std::string describe(const DataSourceSettings& settings) {
  // Matches a quoted value with backslash escapes or a run of non-blanks: "host=db password='a b'
  // user=x" is logged as "host=db password=*** user=x".
  static const std::regex password(R"(password\s*=\s*('([^'\\]|\\.)*'|\S*))", std::regex::icase);
  return settings.connector + " " +
         std::regex_replace(settings.connection_string, password, "password=***");
}

std::string what_of(const std::exception& e) {
  // Poco's what() gives only the exception's class description; displayText() adds the actual
  // message.
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
  return e.what();
}

long long millis_between(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<Millis>(to - from).count();
}

std::string thread_text(std::thread::id id) {
  std::ostringstream out;
  out << id;
  return out.str();
}

}  // namespace

// Rewrites ? markers as numbered ones for PostgreSQL and leaves quoted text alone: "a = ? AND b =
// '?' AND c = ?" becomes "a = $1 AND b = '?' AND c = $2". A doubled quote inside a literal closes
// and at once reopens it, so it needs no special case. Comments in the SQL are not recognised, so
// a ? there would be numbered too.
std::string sql_for(SqlDialect dialect, std::string_view text) {
  if (dialect == SqlDialect::kSqlite) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  int number = 0;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += '$';
      out += std::to_string(++number);
    } else {
      out += c;
    }
  }
  return out;
}

// --- PooledConnection

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      slot_(std::move(other.slot_)),
      dialect_(other.dialect_),
      discard_(other.discard_) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back to its pool before this handle takes over the other
    // one.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    slot_ = std::move(other.slot_);
    dialect_ = other.dialect_;
    discard_ = other.discard_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

Poco::Data::Session& PooledConnection::session() {
  if (!slot_) throw DataSourceException("database connection used after it was given back");
  return *slot_->session;
}

// May be called repeatedly: after the first call owner_ and slot_ are empty and nothing is given
// back twice. The handle keeps a plain pointer to its pool, so the pool must outlive it.
void PooledConnection::release() noexcept {
  if (owner_ != nullptr && slot_) owner_->give_back(slot_, discard_);
  owner_ = nullptr;
  slot_.reset();
}

// SQLite allows one writer at a time, so threads of this process queue here instead of running
// into each other's busy time-outs. For PostgreSQL, or a handle already given back, the returned
// lock is empty and owns nothing.
std::unique_lock<WriteGate> PooledConnection::write_lock() {
  if (owner_ == nullptr || dialect_ != SqlDialect::kSqlite) return {};
  return std::unique_lock<WriteGate>(owner_->write_gate_);
}

// --- WriteGate

void WriteGate::lock() {
  std::unique_lock lock(mutex_);
  const auto me = std::this_thread::get_id();
  // A thread already inside goes deeper without a new ticket; waiting for one would block it on
  // itself. A WriteTransaction can therefore contain code that takes write_lock() again.
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
    return;
  }
  // Tickets admit threads in order of arrival: while 5 is served, later arrivals draw 6 and 7, and
  // the outermost unlock moves serving_ to 6.
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
  owner_ = me;
  depth_ = 1;
}

void WriteGate::unlock() {
  std::lock_guard lock(mutex_);
  // Inner unlocks only lower the depth; the gate opens with the last one.
  if (--depth_ > 0) return;
  owner_ = {};
  ++serving_;
  // All waiters share one condition variable, and waking just one could pick a thread whose ticket
  // is not up.
  turn_.notify_all();
}

// --- WriteTransaction

WriteTransaction::WriteTransaction(PooledConnection& connection)
    : connection_(connection), gate_(connection.write_lock()) {
  // IMMEDIATE takes SQLite's write lock at the start, so the transaction cannot fail later when
  // changing from reading to writing.
  connection_.session() << (connection_.dialect() == SqlDialect::kSqlite ? "BEGIN IMMEDIATE"
                                                                         : "BEGIN"),
      now;
}

// Rolls back unless commit() succeeded. The gate is a member and is released after this body, so
// on SQLite the rollback still runs under it.
WriteTransaction::~WriteTransaction() {
  if (!open_) return;
  try {
    connection_.session() << "ROLLBACK", now;
  } catch (...) {
    // A connection whose transaction state is unknown must not be lent out again.
    connection_.discard();
  }
}

void WriteTransaction::commit() {
  connection_.session() << "COMMIT", now;
  // Cleared only after COMMIT went through; if that throws, the destructor still attempts a
  // rollback.
  open_ = false;
  // Lets the next writer in now rather than at the end of the scope.
  if (gate_.owns_lock()) gate_.unlock();
}

// --- DataSource

DataSource::DataSource(DataSourceSettings settings, runtime::Clock& clock)
    : settings_(std::move(settings)),
      dialect_(dialect_of(settings_.connector)),
      clock_(clock),
      log_(runtime::get_logger("app.data_source")) {
  // With max_active at 0 no connection could ever be lent, and the other two sizes could not be
  // reached within the limit.
  if (settings_.max_active == 0 || settings_.initial_size > settings_.max_active ||
      settings_.min_idle > settings_.max_active) {
    throw DataSourceException(
        fmt::format("database pool settings are impossible: initial {}, min idle {}, max active {}",
                    settings_.initial_size, settings_.min_idle, settings_.max_active));
  }
  register_connectors();
  for (std::size_t i = 0; i < settings_.initial_size; ++i) {
    SlotPtr slot = open_slot();
    slot->last_returned = clock_.steady_now();
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(slot));
  }
  log_.information(fmt::format("Database pool for {}: {} connections open", describe(settings_),
                               settings_.initial_size));
  // A period of zero or less starts no upkeep thread.
  if (settings_.evictor_period > Millis::zero()) {
    evictor_ = std::jthread([this](std::stop_token stop) { evictor_loop(stop); });
  }
}

DataSource::~DataSource() { close(); }

// Opens and sets up one connection. Call it without holding mutex_, which it locks at the end; the
// caller accounts for the slot in idle_ or lent_.
DataSource::SlotPtr DataSource::open_slot() {
  auto slot = std::make_shared<PooledConnection::Slot>();
  if (dialect_ == SqlDialect::kSqlite) {
    // The connector would retry a file it cannot create until its time-out runs out.
    const auto dir = std::filesystem::path(settings_.connection_string).parent_path();
    // The error_code overload makes an inaccessible directory count as missing instead of throwing
    // a different exception type. A bare file name has an empty parent path and skips the check.
    std::error_code error;
    if (!dir.empty() && !std::filesystem::is_directory(dir, error)) {
      throw DataSourceException("cannot open a connection to " + describe(settings_) +
                                ": the directory " + dir.string() + " does not exist");
    }
  }
  // The connector takes whole seconds, so the time-out is rounded up with a minimum of one: 1500
  // ms gives 2, 0 ms gives 1.
  const auto timeout_s = static_cast<std::size_t>(
      std::max<long long>(1, (settings_.connect_timeout.count() + 999) / 1'000));
  try {
    slot->session =
        std::make_unique<Poco::Data::Session>(Poco::Data::SessionFactory::instance().create(
            settings_.connector, settings_.connection_string, timeout_s));
    for (const auto& interceptor : settings_.interceptors) {
      interceptor->on_open(*slot->session, dialect_);
    }
  } catch (const std::exception& e) {
    // The session exists here when an interceptor failed. It is closed quietly so that the
    // original error is the one reported.
    if (slot->session) {
      try {
        slot->session->close();
      } catch (...) {
      }
    }
    throw DataSourceException("cannot open a connection to " + describe(settings_) + ": " +
                              what_of(e));
  }
  // A fresh connection counts as validated, which spares its first loans the test query.
  slot->last_validated = clock_.steady_now();
  std::lock_guard lock(mutex_);
  slot->serial = ++counters_.opened;
  return slot;
}

// Runs without mutex_ on a slot that borrow() has already moved to lent_, so no other thread can
// pick it up meanwhile.
bool DataSource::validate(PooledConnection::Slot& slot) {
  try {
    int ignored = 0;
    *slot.session << settings_.validation_query, into(ignored), now;
    slot.last_validated = clock_.steady_now();
    return true;
  } catch (const std::exception& e) {
    log_.warning(fmt::format("Database connection {} failed its check ({}); it is closed",
                             slot.serial, what_of(e)));
    return false;
  }
}

PooledConnection DataSource::borrow() {
  // One deadline covers all rounds of the loop, so waking up and losing the connection to another
  // thread does not restart the wait.
  const SteadyTime deadline = clock_.deadline_after(settings_.max_wait);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) throw DataSourceException("the database pool is closed");
    if (!idle_.empty()) {
      SlotPtr slot = std::move(idle_.front());
      idle_.pop_front();
      const SteadyTime now = clock_.steady_now();
      slot->lent_at = now;
      slot->borrower = std::this_thread::get_id();
      slot->abandon_logged = false;
      // Listed as lent before validation, so the slot still counts towards max_active while the
      // lock is released.
      lent_.push_back(slot);
      if (now - slot->last_validated < settings_.validation_interval) {
        return PooledConnection(this, std::move(slot), dialect_);
      }
      lock.unlock();
      if (validate(*slot)) return PooledConnection(this, std::move(slot), dialect_);
      // Discarding removes the dead slot from lent_ and closes it; the loop then tries the next
      // idle one or opens a replacement.
      give_back(slot, true);
      lock.lock();
      continue;
    }
    if (lent_.size() + opening_ < settings_.max_active) {
      // Reserves a place before unlocking. With max_active 8, 7 lent and 1 being opened, another
      // thread sees 8 and waits instead of opening a ninth.
      ++opening_;
      lock.unlock();
      SlotPtr slot;
      try {
        slot = open_slot();
      } catch (...) {
        lock.lock();
        --opening_;
        // The reservation is free again, so one waiter may now try to open a connection itself.
        changed_.notify_one();
        throw;
      }
      lock.lock();
      --opening_;
      // close() empties only the idle list and cannot see a connection still being opened, so this
      // one has to be closed here.
      if (closed_) {
        lock.unlock();
        close_slot(slot);
        throw DataSourceException("the database pool is closed");
      }
      slot->lent_at = clock_.steady_now();
      slot->borrower = std::this_thread::get_id();
      lent_.push_back(slot);
      return PooledConnection(this, std::move(slot), dialect_);
    }
    // Closing the pool also ends the wait; the top of the loop then reports it as closed rather
    // than as a time-out.
    const bool free = clock_.wait_until(lock, changed_, {}, deadline, [this] {
      return closed_ || !idle_.empty() || lent_.size() + opening_ < settings_.max_active;
    });
    if (!free) {
      throw DataSourceException(fmt::format("no free database connection within {} ms ({} in use)",
                                            settings_.max_wait.count(), lent_.size()));
    }
  }
}

void DataSource::give_back(const SlotPtr& slot, bool discard) noexcept {
  bool keep = false;
  {
    std::lock_guard lock(mutex_);
    lent_.remove(slot);
    bool connected = true;
    try {
      connected = slot->session->isConnected();
    } catch (...) {
      connected = false;
    }
    // After close() nothing is kept, so connections still on loan at that time are closed as they
    // come back.
    keep = !closed_ && !discard && connected && idle_.size() < settings_.max_idle;
    if (keep) {
      slot->last_returned = clock_.steady_now();
      // Returned to the front, where borrow() takes from, so the least used connections drift to
      // the back and can be evicted.
      idle_.push_front(slot);
    }
    if (slot->abandon_logged) {
      log_.information(fmt::format("Database connection {} logged as abandoned is back after {} ms",
                                   slot->serial,
                                   millis_between(slot->lent_at, clock_.steady_now())));
    }
  }
  // Sent for a discarded connection too, since its place under max_active is free.
  changed_.notify_one();
  if (!keep) close_slot(slot);
}

// Locks mutex_ for the counter, so callers must have released it. A failed close is logged and
// still counted as closed.
void DataSource::close_slot(const SlotPtr& slot) noexcept {
  try {
    slot->session->close();
  } catch (const std::exception& e) {
    log_.warning(
        fmt::format("Closing database connection {} failed: {}", slot->serial, what_of(e)));
  }
  std::lock_guard lock(mutex_);
  ++counters_.closed;
}

DataSourceStats DataSource::stats() const {
  std::lock_guard lock(mutex_);
  DataSourceStats stats = counters_;
  stats.active = lent_.size();
  stats.idle = idle_.size();
  return stats;
}

void DataSource::evictor_loop(std::stop_token stop) {
  runtime::set_current_thread_name("db-evictor");
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(evictor_mutex_);
      // The predicate is constantly false, so only the period or a stop request is meant to end
      // this wait.
      clock_.wait_for(lock, evictor_wake_, stop, settings_.evictor_period, [] { return false; });
    }
    if (stop.stop_requested()) break;
    try {
      evict_once();
    } catch (const std::exception& e) {
      log_.error(fmt::format("Database pool upkeep failed: {}", what_of(e)));
    }
  }
}

// One round of upkeep: decides under the lock what to close and open, then does it unlocked.
void DataSource::evict_once() {
  std::vector<SlotPtr> to_close;
  std::size_t to_open = 0;
  {
    std::lock_guard lock(mutex_);
    const SteadyTime now = clock_.steady_now();
    // Stops at the first connection from the back that is too recent, or when min_idle are left:
    // with 5 idle and min_idle 2, at most 3 go.
    while (idle_.size() > settings_.min_idle &&
           now - idle_.back()->last_returned >= settings_.min_evictable_idle) {
      to_close.push_back(std::move(idle_.back()));
      idle_.pop_back();
    }
    for (const auto& slot : lent_) {
      // Warns once per loan; borrow() resets the flag. The connection is not taken away, as its
      // borrower may still be using it.
      if (!slot->abandon_logged && now - slot->lent_at > settings_.abandoned_after) {
        slot->abandon_logged = true;
        ++counters_.abandoned;
        log_.warning(fmt::format(
            "Database connection {} has been held for {} ms by thread {}: logged as abandoned "
            "and left with its borrower",
            slot->serial, millis_between(slot->lent_at, now), thread_text(slot->borrower)));
      }
    }
    const std::size_t total = idle_.size() + lent_.size() + opening_;
    if (!closed_ && idle_.size() < settings_.min_idle && total < settings_.max_active) {
      // Fills up to min_idle without passing max_active: min_idle 5 with 2 idle asks for 3, but a
      // total of 7 out of 8 allows 1.
      to_open = std::min(settings_.min_idle - idle_.size(), settings_.max_active - total);
      opening_ += to_open;
    }
  }
  for (const auto& slot : to_close) close_slot(slot);
  for (std::size_t i = 0; i < to_open; ++i) {
    SlotPtr slot;
    try {
      slot = open_slot();
    } catch (const std::exception& e) {
      log_.warning(fmt::format("Database pool could not open a spare connection: {}", what_of(e)));
    }
    std::unique_lock lock(mutex_);
    // Gives back one reservation per attempt, successful or not; otherwise failed opens would
    // shrink the pool for good.
    --opening_;
    if (slot && !closed_) {
      slot->last_returned = clock_.steady_now();
      idle_.push_back(std::move(slot));
    } else if (slot) {
      lock.unlock();
      close_slot(slot);
    }
    changed_.notify_one();
  }
}

void DataSource::close() {
  // The upkeep thread is joined before mutex_ is taken, because its current round may still need
  // that lock.
  if (evictor_.joinable()) {
    evictor_.request_stop();
    evictor_.join();
  }
  std::list<SlotPtr> idle;
  {
    std::lock_guard lock(mutex_);
    // A second call, such as the destructor's after an explicit close(), ends here.
    if (closed_) return;
    closed_ = true;
    idle.swap(idle_);
  }
  // Every waiting borrower has to wake and see closed_, so a single notification would not do.
  changed_.notify_all();
  for (const auto& slot : idle) close_slot(slot);
}

}  // namespace pacenet::app
