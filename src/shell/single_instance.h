#pragma once
// SingleInstance: makes sure only one relay runs on a configuration and a database. Two guards:
//  - the port named in relay.properties is bound with a listening socket (backlog 50) on every
//    local address; a bind that fails because the port is taken means another copy runs. The
//    socket is held only until the services are made.
//  - an exclusive flock() on a lock file in the database directory, held for the life of the
//    process: a copy started after the first released its port still cannot open the same
//    database. The kernel drops the lock when the process ends, however it ends.
//
// Thread-safety: one thread (the start-up's) uses an instance; release_*() may also run from the
// shutdown, which the shell serialises with the start-up.

#include <Poco/Net/ServerSocket.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace pacenet::app {

class SingleInstanceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SingleInstance {
 public:
  static constexpr int kBacklog = 50;
  static constexpr const char* kLockFileName = "pacenet-relay.lock";

  SingleInstance() = default;
  // Releases both guards.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Binds `port` on all local addresses (without address or port reuse, so a listening copy
  // always makes it fail). Returns false when the port is taken. Throws SingleInstanceError for
  // any other failure to listen.
  bool acquire_port(std::uint16_t port);
  // Takes the lock on `file`, creating it (and its directory). Returns false when another process
  // holds it. Throws SingleInstanceError when the file cannot be opened or locked otherwise.
  bool acquire_lock(const std::filesystem::path& file);

  // Closes the port's socket. Safe to call more than once.
  void release_port();
  // Drops the lock and closes the file (the file stays). Safe to call more than once.
  void release_lock();

  bool holds_port() const;
  bool holds_lock() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<Poco::Net::ServerSocket> socket_;  // guarded by mutex_
  int lock_fd_ = -1;                                 // guarded by mutex_
};

}  // namespace pacenet::app
