#pragma once
// A throwaway PostgreSQL server for tests: initdb and pg_ctl in a temporary directory, listening
// only on a Unix socket in that directory (no TCP, no system cluster touched), stopped with
// "-m fast" and removed when the object goes away. As root the server runs as the postgres user.
//
// Where the PostgreSQL binaries are absent (or the cluster does not start) started() is false and
// skip_reason() says why; tests then GTEST_SKIP with it.
//
// Thread-safety: make and destroy it on one thread (a test suite's set-up and tear-down);
// connect_string() and create_database() may be called from any thread.

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pacenet::test {

class PostgresServer {
 public:
  PostgresServer() { start(); }
  ~PostgresServer() {
    if (started_) run(server_command("-m fast -w stop"));
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool started() const { return started_; }
  const std::string& skip_reason() const { return skip_reason_; }

  // A libpq connect string for `database` as the superuser postgres.
  std::string connect_string(const std::string& database = "postgres") const {
    return "host=" + dir_.path().string() + " port=" + std::to_string(port_) +
           " user=postgres dbname=" + database;
  }

  // Makes a new empty database and returns its name; throws std::runtime_error on failure.
  std::string create_database() {
    const std::string name = "test_" + std::to_string(++databases_);
    if (run(bin_ + "/psql -q -h " + dir_.path().string() + " -p " + std::to_string(port_) +
            " -U postgres -d postgres -c 'CREATE DATABASE " + name + "'") != 0) {
      throw std::runtime_error("cannot create database " + name + ": see " +
                               (dir_.path() / "commands.log").string());
    }
    return name;
  }

 private:
  void start() {
    bin_ = find_binaries();
    if (bin_.empty()) {
      skip_reason_ =
          "PostgreSQL server binaries not found (looked for initdb and pg_ctl under "
          "/usr/lib/postgresql/*/bin and $PACENET_PG_BIN); install the postgresql package";
      return;
    }
    as_postgres_ = geteuid() == 0;
    if (as_postgres_) {
      const passwd* user = getpwnam("postgres");
      if (user == nullptr) {
        skip_reason_ = "running as root but there is no postgres user to run the server as";
        return;
      }
      if (chown(dir_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
        skip_reason_ = "cannot hand " + dir_.path().string() + " to the postgres user";
        return;
      }
    }
    port_ = free_port();
    const std::string data = (dir_.path() / "data").string();
    if (run(as_server_user(bin_ + "/initdb -D " + data + " -A trust -U postgres")) != 0) {
      skip_reason_ = "initdb failed: see " + (dir_.path() / "commands.log").string();
      return;
    }
    if (run(server_command("-l " + (dir_.path() / "server.log").string() + " -o '-k " +
                           dir_.path().string() + " -p " + std::to_string(port_) +
                           " -c listen_addresses= -c fsync=off' -w -t 60 start")) != 0) {
      skip_reason_ = "pg_ctl start failed: see " + (dir_.path() / "server.log").string();
      return;
    }
    started_ = true;
  }

  static std::string find_binaries() {
    std::vector<std::filesystem::path> candidates;
    if (const char* env = std::getenv("PACENET_PG_BIN")) candidates.emplace_back(env);
    std::error_code error;
    std::vector<std::filesystem::path> versions;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
      versions.push_back(entry.path() / "bin");
    }
    std::sort(versions.rbegin(), versions.rend());
    candidates.insert(candidates.end(), versions.begin(), versions.end());
    for (const auto& dir : candidates) {
      if (std::filesystem::exists(dir / "initdb") && std::filesystem::exists(dir / "pg_ctl") &&
          std::filesystem::exists(dir / "psql")) {
        return dir.string();
      }
    }
    return {};
  }

  // The socket file's name carries the port; a free TCP port keeps it unique on the machine.
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 54'329;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
  }

  std::string as_server_user(const std::string& command) const {
    if (!as_postgres_) return command;
    std::string quoted;
    for (char c : command) {
      if (c == '\'') {
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    return "su postgres -c '" + quoted + "'";
  }

  std::string server_command(const std::string& arguments) const {
    return as_server_user(bin_ + "/pg_ctl -D " + (dir_.path() / "data").string() + " " + arguments);
  }

  int run(const std::string& command) const {
    const std::string log = (dir_.path() / "commands.log").string();
    return std::system((command + " >>" + log + " 2>&1 </dev/null").c_str());
  }

  TempDir dir_;
  std::string bin_;
  bool as_postgres_ = false;
  int port_ = 0;
  bool started_ = false;
  std::string skip_reason_;
  std::atomic<int> databases_{0};
};

}  // namespace pacenet::test
