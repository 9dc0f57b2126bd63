#pragma once
// Ports for tests. free_port(): one the kernel just handed out and took back, for a test's own
// socket or a client that only needs an address nobody answers on.
//
// FixedPort: a port that the code under test binds itself later, as the relay binds its
// single-instance port. Such a port must not be handed to anyone else in between:
//  - it is taken below the kernel's ephemeral range (32768 and up), which other sockets draw
//    from at any time;
//  - it is reserved, for the life of the object, by a lock on a file named after it in one
//    folder that every test process on the machine shares (all builds and worktrees), so two
//    tests running at once never pick the same one; the kernel drops the lock when a test
//    process ends, however it ends (the files stay, one per port at most: removing one could
//    let two tests lock two files of the same name);
//  - it is tried the way the relay binds it (every local address, no address or port reuse),
//    so a port that a listener of any kind holds, or a closed connection still lingers on, is
//    passed over.

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pacenet::test {

inline std::uint16_t free_port() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  return socket.address().port();
}

class FixedPort {
 public:
  static constexpr std::uint16_t kFirst = 20'000;
  static constexpr std::uint16_t kCount = 12'000;

  FixedPort() {
    const auto dir = std::filesystem::temp_directory_path() / "pacenet-test-ports";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
      throw std::runtime_error("port reservations: " + dir.string() + ": " + error.message());
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 2'000; ++attempt) {
      const auto port = static_cast<std::uint16_t>(kFirst + random() % kCount);
      const auto file = dir / (std::to_string(port) + ".lock");
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) {
        throw std::runtime_error("port reservations: " + file.string() + ": " +
                                 std::strerror(errno));
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && bindable(port)) {
        fd_ = fd;
        port_ = port;
        return;
      }
      ::close(fd);  // another test has it, or something else holds the port
    }
    throw std::runtime_error("no free port between 20000 and 32000");
  }
  ~FixedPort() { ::close(fd_); }
  FixedPort(const FixedPort&) = delete;
  FixedPort& operator=(const FixedPort&) = delete;

  std::uint16_t port() const { return port_; }
  std::string text() const { return std::to_string(port_); }

 private:
  static bool bindable(std::uint16_t port) {
    try {
      Poco::Net::ServerSocket socket;
      socket.bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), port), false, false);
      socket.listen(1);
      return true;
    } catch (const Poco::Exception&) {
      return false;
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace pacenet::test
