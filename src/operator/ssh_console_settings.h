#pragma once
// SshConsoleSettings: where the SSH console listens and how it guards its sessions. Read from
// relay.properties (or --key=value) by from_settings(); documented_keys() lists the keys.
//
// A value type; safe to copy between threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/setting_doc.h"
#include "runtime/clock.h"

namespace pacenet::ops {

struct SshConsoleSettings {
  static constexpr const char* kPort = "ssh.port";
  static constexpr const char* kBindAddress = "ssh.bind.address";
  static constexpr const char* kIdleTimeout = "ssh.idle.timeout.ms";
  static constexpr const char* kLoginTimeout = "ssh.login.timeout.ms";
  static constexpr const char* kMaxAuthAttempts = "ssh.max.auth.attempts";
  static constexpr const char* kMaxSessions = "ssh.max.sessions";
  static constexpr const char* kHostKeyFile = "ssh.host.key.file";
  static constexpr const char* kUsers = "ssh.users";
  // The file of the generated password when kUsers names nobody, in the configuration directory.
  static constexpr const char* kPasswordFileName = "ssh-console-password.txt";
  static constexpr const char* kDefaultUser = "operator";
  static constexpr const char* kDefaultRole = "operator";

  // The program's SSH port (the application information's first number); 0 takes a free port.
  std::uint16_t port;
  // Loopback unless the operator opens the console to the network on purpose.
  std::string bind_address = "127.0.0.1";
  // A session without input from its client for this long is closed.
  runtime::Millis idle_timeout{3'600'000};
  // Key exchange and login must be done within this; also bounds every blocking SSH step.
  runtime::Millis login_timeout{30'000};
  // Failed password attempts after which the connection is dropped.
  int max_auth_attempts = 3;
  // Connections served at once (logged in or not); more are closed at once.
  std::size_t max_sessions = 8;
  // Made (mode 0600) when missing; a relative path is taken from the configuration directory.
  std::filesystem::path host_key_file = "ssh_host_ed25519_key";
  // Idle and login time-outs are read on it; must outlive the service.
  runtime::Clock* clock = &runtime::SystemClock::instance();

  SshConsoleSettings();

  // Reads the keys above, leaving the defaults for absent ones; a relative host key file is
  // resolved against `config_dir`. Throws app::AppConfigError naming the key for a bad value.
  static SshConsoleSettings from_settings(const std::map<std::string, std::string>& settings,
                                          const std::filesystem::path& config_dir);
  static app::SettingDocs documented_keys();
};

}  // namespace pacenet::ops
