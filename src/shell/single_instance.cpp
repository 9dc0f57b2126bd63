#include "shell/single_instance.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pacenet::app {

SingleInstance::~SingleInstance() {
  release_port();
  release_lock();
}

bool SingleInstance::acquire_port(std::uint16_t port) {
  auto socket = std::make_unique<Poco::Net::ServerSocket>();
  try {
    // POCO's default bind sets SO_REUSEPORT too, which would let two copies listen on one port.
    socket->bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), port), false, false);
    socket->listen(kBacklog);
  } catch (const Poco::Net::NetException& e) {
    if (e.code() == EADDRINUSE ||
        std::string(e.what()).find("already in use") != std::string::npos) {
      return false;
    }
    throw SingleInstanceError("single-instance port " + std::to_string(port) + ": " +
                              e.displayText());
  } catch (const Poco::Exception& e) {
    throw SingleInstanceError("single-instance port " + std::to_string(port) + ": " +
                              e.displayText());
  }
  std::lock_guard lock(mutex_);
  socket_ = std::move(socket);
  return true;
}

bool SingleInstance::acquire_lock(const std::filesystem::path& file) {
  std::error_code error;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    throw SingleInstanceError("lock file " + file.string() +
                              ": directory cannot be made: " + error.message());
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw SingleInstanceError("lock file " + file.string() + ": " + std::strerror(errno));
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int cause = errno;
    ::close(fd);
    if (cause == EWOULDBLOCK) return false;
    throw SingleInstanceError("lock file " + file.string() + ": " + std::strerror(cause));
  }
  // The holder's process id, for whoever looks; the lock itself is what counts.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const auto written = ::write(fd, pid.data(), pid.size());
  }
  std::lock_guard lock(mutex_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = fd;
  return true;
}

void SingleInstance::release_port() {
  std::lock_guard lock(mutex_);
  if (!socket_) return;
  try {
    socket_->close();
  } catch (const Poco::Exception&) {
    // Closing a listening socket cannot lose anything; the descriptor is gone either way.
  }
  socket_.reset();
}

void SingleInstance::release_lock() {
  std::lock_guard lock(mutex_);
  if (lock_fd_ < 0) return;
  ::flock(lock_fd_, LOCK_UN);
  ::close(lock_fd_);
  lock_fd_ = -1;
}

bool SingleInstance::holds_port() const {
  std::lock_guard lock(mutex_);
  return socket_ != nullptr;
}

bool SingleInstance::holds_lock() const {
  std::lock_guard lock(mutex_);
  return lock_fd_ >= 0;
}

}  // namespace pacenet::app
