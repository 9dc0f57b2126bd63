#pragma once
// The relay's wiring: the settings of the parts the shell builds (cloud side, timing link), the
// catalog of every documented key, and configure_container(), the one function that registers
// every singleton of the relay. Names under which the shell looks services up are the k…
// constants of RelayServices.
//
// Order inside the container: the database is opened and migrated (and the stored settings get
// their first values) in the factory of kDatabaseServer, and every factory that reads stored data
// asks for kDatabaseServer first, so nothing reads a database that is not migrated yet.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "cloud/cloud_http_client.h"
#include "cloud/cloud_socket_settings.h"
#include "cloud/cloud_upload_worker.h"
#include "cloud/http_client_factory.h"
#include "cloud/link_command_settings.h"
#include "cloud/link_data_settings.h"
#include "core/app_config.h"
#include "core/setting_doc.h"
#include "operator/ssh_console_settings.h"
#include "operator/web_server_settings.h"
#include "runtime/clock.h"
#include "runtime/container.h"
#include "shell/browser_launcher.h"
#include "shell/relay_settings.h"
#include "shell/settings_catalog.h"
#include "shell/tray_status_task.h"
#include "timing/link/link_manager.h"
#include "timing/link/timing_link_session.h"

namespace pacenet::app {

// The cloud side: where the service is, whom to trust, and the upload worker's pauses. Relative
// files are taken from the configuration directory.
struct CloudSideSettings {
  static constexpr const char* kBaseUrl = "cloud.base.url";
  static constexpr const char* kSocketAddress = "cloud.socket.address";
  static constexpr const char* kCaFile = "cloud.ca.file";
  static constexpr const char* kKeyFile = "cloud.key.file";
  static constexpr const char* kClientIdentity = "cloud.client.identity";
  static constexpr const char* kSocketTimeout = "cloud.socket.timeout.ms";
  static constexpr const char* kConfirmTimeout = "cloud.socket.confirm.timeout.ms";
  static constexpr const char* kReachabilityPeriod = "cloud.reachability.period.ms";
  static constexpr const char* kVersionCheck = "cloud.version.check";
  static constexpr const char* kPassWait = "cloud.upload.pass.wait.ms";
  static constexpr const char* kBackoffFirst = "cloud.upload.backoff.first.ms";
  static constexpr const char* kBackoffMax = "cloud.upload.backoff.max.ms";
  static constexpr const char* kRetryAge = "cloud.upload.retry.age.ms";
  static constexpr const char* kLoginUser = "cloud.login.user";
  static constexpr const char* kLoginPassword = "cloud.login.password";
  static constexpr const char* kLoginRetry = "cloud.login.retry.ms";

  cloud::CloudHttpSettings http;
  std::string socket_address = "wss://cloud.pacenet.example/relay/socket";
  std::filesystem::path ca_file;  // empty: the system's trust store
  std::filesystem::path key_file = "cloud-token.key";
  std::string client_identity = "PacenetRelay";
  runtime::Millis socket_timeout{10'000};
  runtime::Millis confirm_timeout{10'000};
  runtime::Millis reachability_period{10'000};
  bool version_check = true;
  cloud::CloudUploadWorkerSettings worker;
  // The account the start-up logs in with while no login is stored; empty: none (an operator
  // logs in, or cloud.login.required is false).
  std::string login_user;
  std::string login_password;
  runtime::Millis login_retry{60'000};

  // Throws AppConfigError naming the key.
  static CloudSideSettings from_settings(const std::map<std::string, std::string>& settings,
                                         const std::filesystem::path& config_dir);
  static SettingDocs documented_keys();

  cloud::CloudSocketSettings socket_settings() const;
  cloud::HttpClientFactorySettings factory_settings() const;
};

// The stored settings that take their first value from relay.properties when the database has
// none (first start); later changes by an operator stay.
struct StoredSettingSeeds {
  static constexpr const char* kInstallationId = "cloud.installation.id";

  // key → first value (the configured one, else the default).
  std::map<std::string, std::string> values;

  static StoredSettingSeeds from_settings(const std::map<std::string, std::string>& settings);
  static SettingDocs documented_keys();
};

// The timing link: which device to connect to and the link's time-outs.
struct LinkSideSettings {
  static constexpr const char* kAddress = "link.address";
  static constexpr const char* kConnectTimeout = "link.connect.timeout.ms";
  static constexpr const char* kReadTimeout = "link.read.timeout.ms";
  static constexpr const char* kHeaderTimeout = "link.header.timeout.ms";
  static constexpr const char* kReconnectPeriod = "link.reconnect.period.ms";
  static constexpr const char* kDiscoveryAddress = "link.discovery.address";
  static constexpr const char* kDiscoveryPort = "link.discovery.port";
  // The port of an address without one (the link manager's for a host alone).
  static constexpr std::int32_t kDefaultPort = timing::TimingLinkSession::kSecondKindPort;

  // host or host:port of the timing device; empty: no link until one is configured.
  std::string address;
  timing::LinkManagerSettings manager;

  static LinkSideSettings from_settings(const std::map<std::string, std::string>& settings);
  static SettingDocs documented_keys();
};

// The start options that are directories (read by StartOptions, documented here).
SettingDocs start_option_keys();
// The keys that give a password by a file, so that it is neither on the command line (where
// ps shows it) nor in relay.properties.
SettingDocs password_file_keys();

// Everything the container is built from.
struct RelayConfiguration {
  std::filesystem::path config_dir;
  std::filesystem::path database_dir;
  RelaySettings settings;
  AppConfig app;
  CloudSideSettings cloud;
  StoredSettingSeeds seeds;
  LinkSideSettings link;
  cloud::LinkCommandSettings link_command;
  cloud::LinkDataSettings link_data;
  ops::SshConsoleSettings ssh;
  ops::WebServerSettings web;
  BrowserLauncherSettings browser;
  TrayStatusTaskSettings tray;

  // The link command service's settings with the link address and the link manager's.
  timing::LinkCommandServiceSettings link_service_settings() const;
};

struct RelayServices {
  static constexpr const char* kAppInfo = "appInfo";
  static constexpr const char* kAppConfig = "appConfig";
  static constexpr const char* kDataSource = "dataSource";
  static constexpr const char* kDatabaseServer = "databaseServer";
  static constexpr const char* kStoredSettings = "storedSettings";
  static constexpr const char* kCredentialStore = "credentialStore";
  static constexpr const char* kStringEncryptor = "stringEncryptor";
  static constexpr const char* kCredentialHolder = "cloudCredentialHolder";
  static constexpr const char* kHttpClientFactory = "httpClientFactory";
  static constexpr const char* kCloudHttpClient = "cloudHttpClient";
  static constexpr const char* kVersionClient = "cloudVersionClient";
  static constexpr const char* kStatusClient = "cloudStatusClient";
  static constexpr const char* kAuthClient = "cloudAuthClient";
  static constexpr const char* kLoginKeeper = "cloudLoginKeeper";
  static constexpr const char* kPathResolver = "cloudPathResolver";
  static constexpr const char* kFileClient = "cloudFileClient";
  static constexpr const char* kEventClient = "cloudEventApiClient";
  static constexpr const char* kLookupClient = "cloudLookupClient";
  static constexpr const char* kQueueService = "cloudQueueService";
  static constexpr const char* kTimingStore = "timingStoreService";
  static constexpr const char* kUploadStatus = "cloudUploadStatus";
  static constexpr const char* kSocketHolder = "cloudSocketHolder";
  static constexpr const char* kTextChannel = "cloudTextChannel";
  static constexpr const char* kRecordSender = "cloudRecordSender";
  static constexpr const char* kReachability = "cloudReachability";
  static constexpr const char* kUploadWorker = "cloudUploadWorker";
  static constexpr const char* kLinkDataStore = "linkDataStore";
  static constexpr const char* kLinkCommandBackend = "linkCommandBackend";
  static constexpr const char* kLinkCommandService = "linkCommandService";
  static constexpr const char* kStatusMonitor = "relayStatusMonitor";
};

// `web_dir` as given when it exists (relative: from the working directory), else the web folder
// of an installation (PREFIX/share/pacenet-relay beside PREFIX/bin), next to the program's
// folder, or two levels up (a build tree); as given when none has.
std::filesystem::path resolve_web_dir(const std::filesystem::path& web_dir);

// Reads every component's settings from `settings`. Throws RelaySettingsError with one line
// naming the key and where it was set.
RelayConfiguration read_configuration(const std::filesystem::path& config_dir,
                                      const std::filesystem::path& database_dir,
                                      RelaySettings settings);

// Every documented key of the relay, by component.
SettingsCatalog relay_settings_catalog();

// Registers every singleton of the relay. `clock` must outlive the container.
void configure_container(runtime::Container& container, const RelayConfiguration& configuration,
                         runtime::Clock& clock = runtime::SystemClock::instance());

}  // namespace pacenet::app
