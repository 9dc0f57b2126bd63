#include "operator/ssh_console_settings.h"

#include <fmt/format.h>

#include <limits>

#include "core/app_config.h"
#include "core/setting_value.h"
#include "operator/operator_credentials.h"
#include "timing/model/app_info.h"

namespace pacenet::ops {
namespace {

using app::setting_value::read_int_or;

std::uint16_t default_port() {
  return static_cast<std::uint16_t>(timing::AppInfo().get_first_number());
}

}  // namespace

SshConsoleSettings::SshConsoleSettings() : port(default_port()) {}

SshConsoleSettings SshConsoleSettings::from_settings(
    const std::map<std::string, std::string>& settings, const std::filesystem::path& config_dir) {
  SshConsoleSettings s;
  s.port = static_cast<std::uint16_t>(read_int_or(settings, kPort, s.port, 0, 65'535));
  if (const auto found = settings.find(kBindAddress); found != settings.end()) {
    if (found->second.empty()) throw app::AppConfigError(fmt::format("{}: empty", kBindAddress));
    s.bind_address = found->second;
  }
  constexpr std::int64_t kDay = 86'400'000;
  s.idle_timeout =
      runtime::Millis(read_int_or(settings, kIdleTimeout, s.idle_timeout.count(), 1'000, 7 * kDay));
  s.login_timeout =
      runtime::Millis(read_int_or(settings, kLoginTimeout, s.login_timeout.count(), 1'000, kDay));
  s.max_auth_attempts =
      static_cast<int>(read_int_or(settings, kMaxAuthAttempts, s.max_auth_attempts, 1, 10));
  s.max_sessions = static_cast<std::size_t>(
      read_int_or(settings, kMaxSessions, static_cast<std::int64_t>(s.max_sessions), 1, 64));
  if (const auto found = settings.find(kHostKeyFile); found != settings.end()) {
    if (found->second.empty()) throw app::AppConfigError(fmt::format("{}: empty", kHostKeyFile));
    s.host_key_file = found->second;
  }
  if (s.host_key_file.is_relative()) s.host_key_file = config_dir / s.host_key_file;
  return s;
}

app::SettingDocs SshConsoleSettings::documented_keys() {
  const SshConsoleSettings d;
  return {
      {kPort, std::to_string(d.port), "port of the SSH console (0: any free port)"},
      {kBindAddress, d.bind_address, "address the SSH console listens on"},
      {kIdleTimeout, std::to_string(d.idle_timeout.count()),
       "an SSH session without input for this long is closed"},
      {kLoginTimeout, std::to_string(d.login_timeout.count()),
       "time a connection has for key exchange and login"},
      {kMaxAuthAttempts, std::to_string(d.max_auth_attempts),
       "failed passwords after which a connection is dropped"},
      {kMaxSessions, std::to_string(d.max_sessions), "SSH connections served at once"},
      {kHostKeyFile, d.host_key_file.string(),
       "SSH host key, made when missing (relative: in the configuration directory)"},
      OperatorCredentials::documented_key(kUsers, "SSH console users"),
  };
}

}  // namespace pacenet::ops
