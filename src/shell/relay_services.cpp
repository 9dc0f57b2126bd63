/*
 * Turns the relay's text settings into checked, typed configuration and tells the container how to
 * build the services from it. read_configuration() fills in passwords from files, hands the same
 * map to one from_settings() after another and turns a refused value into an error that says where
 * it was set. configure_container() then registers factories that ask the container for what they
 * need, so the dependencies follow from the get() calls, with the migrated database at the root.
 * The factories mostly pass plain references to each other's objects, so the container has to keep
 * those objects alive while they are used. Callbacks that point back at a service hold it weakly
 * and do nothing, or throw, once it is gone.
 */
#include "shell/relay_services.h"

#include <Poco/UUIDGenerator.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <utility>

#include "cloud/cloud_auth_client.h"
#include "cloud/cloud_credential_holder.h"
#include "cloud/cloud_event_api_client.h"
#include "cloud/cloud_file_client.h"
#include "cloud/cloud_login_keeper.h"
#include "cloud/cloud_lookup_client.h"
#include "cloud/cloud_path_resolver.h"
#include "cloud/cloud_queue_service.h"
#include "cloud/cloud_reachability.h"
#include "cloud/cloud_record_sender.h"
#include "cloud/cloud_socket_holder.h"
#include "cloud/cloud_socket_text_channel.h"
#include "cloud/cloud_status_client.h"
#include "cloud/cloud_upload_status.h"
#include "cloud/cloud_version_client.h"
#include "cloud/link_command_backend.h"
#include "cloud/link_data_settings.h"
#include "cloud/link_data_store.h"
#include "cloud/string_encryptor.h"
#include "cloud/timing_store_service.h"
#include "core/credential_store.h"
#include "core/data_source.h"
#include "core/database_server.h"
#include "core/event_bus_config.h"
#include "core/stored_settings.h"
#include "operator/relay_status_monitor.h"
#include "runtime/logging.h"
#include "shell/main_application.h"
#include "timing/model/app_info.h"
#include "timing/service/link_command_service.h"

namespace pacenet::app {

namespace {

using namespace setting_value;

// Reader for settings kept as they are. It ignores the key, but takes it so that it fits
// read_into() in the place of read_millis or read_bool, which need the key for their error text.
std::string text(const std::string&, const std::string& value) { return value; }

// An empty path stays empty, so "not set" can still be told apart afterwards; joining it would
// yield the directory itself. With dir /etc/relay, "ca.pem" becomes /etc/relay/ca.pem, while
// /srv/ca.pem stays as it is.
std::filesystem::path in_dir(const std::filesystem::path& dir, const std::filesystem::path& file) {
  return file.empty() || file.is_absolute() ? file : dir / file;
}

// Plain count without a unit, the form in which the documented defaults are shown: two seconds
// give "2000".
std::string ms(runtime::Millis value) { return std::to_string(value.count()); }

// Whether `file` starts with a PEM certificate that OpenSSL can read.
bool holds_pem_certificate(const std::filesystem::path& file) {
  // The BIO and the certificate are C objects without destructors, so every path after a
  // successful open has to run through the frees below. Nothing in between returns early.
  BIO* bio = BIO_new_file(file.c_str(), "r");
  if (bio == nullptr) return false;
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  const bool found = certificate != nullptr;
  // X509_free() accepts null, so the failed read needs no branch of its own.
  X509_free(certificate);
  BIO_free(bio);
  // A failed read leaves entries in this thread's OpenSSL error queue. Left there, they could be
  // taken for the cause of a later, unrelated TLS call on the same thread.
  ERR_clear_error();
  return found;
}

}  // namespace

// --- cloud side

CloudSideSettings CloudSideSettings::from_settings(
    const std::map<std::string, std::string>& settings, const std::filesystem::path& config_dir) {
  // Starts from the struct's own defaults. All values are read first and most checks come at the
  // end, so a check that compares two settings sees both in their final form whichever of them was
  // given.
  CloudSideSettings s;
  read_into(settings, kBaseUrl, s.http.base_url, text);
  read_into(settings, kSocketAddress, s.socket_address, text);
  std::string ca;
  read_into(settings, kCaFile, ca, text);
  s.ca_file = in_dir(config_dir, ca);
  // Seeded with the default file name, so that the default is placed in the configuration
  // directory just like a given relative name. Empty is refused here, unlike for the CA file,
  // because there is no other source for this password.
  std::string key = s.key_file.string();
  read_into(settings, kKeyFile, key, text);
  if (key.empty()) throw AppConfigError(std::string("setting ") + kKeyFile + ": must name a file");
  s.key_file = in_dir(config_dir, key);
  read_into(settings, kClientIdentity, s.client_identity, text);
  read_into(settings, kSocketTimeout, s.socket_timeout, read_millis);
  read_into(settings, kConfirmTimeout, s.confirm_timeout, read_millis);
  read_into(settings, kReachabilityPeriod, s.reachability_period, read_millis);
  read_into(settings, kVersionCheck, s.version_check, read_bool);
  read_into(settings, kPassWait, s.worker.pass_wait, read_millis);
  read_into(settings, kBackoffFirst, s.worker.backoff_first, read_millis);
  read_into(settings, kBackoffMax, s.worker.backoff_max, read_millis);
  // The pause doubles after each failure, and zero doubled stays zero, so a first pause of 0 would
  // retry without any wait. Equal values are allowed and give a constant pause: 5000 and 5000
  // pass, 5000 and 4000 do not.
  if (s.worker.backoff_first.count() == 0 || s.worker.backoff_first > s.worker.backoff_max) {
    throw AppConfigError(std::string("setting ") + kBackoffFirst +
                         ": must be above 0 and at most " + kBackoffMax);
  }
  read_into(settings, kRetryAge, s.worker.retry_age, read_millis);
  read_into(settings, kLoginUser, s.login_user, text);
  read_into(settings, kLoginPassword, s.login_password, text);
  read_into(settings, kLoginRetry, s.login_retry, read_millis);
  // True when exactly one of the two is empty. The error names the missing one: a user without a
  // password reports the password key. Both empty passes and means that no login is configured.
  if (s.login_user.empty() != s.login_password.empty()) {
    throw AppConfigError(std::string("setting ") +
                         (s.login_user.empty() ? kLoginUser : kLoginPassword) +
                         ": the user and the password of the login go together");
  }
  // This is the ceiling of a pause that itself begins at 1000 ms, so a smaller ceiling would lie
  // below the first pause. 999 is refused, 1000 gives a constant pause.
  if (s.login_retry.count() < 1'000) {
    throw AppConfigError(std::string("setting ") + kLoginRetry + ": must be 1000 or more");
  }
  // rfind() with position 0 can match at the very start only, which makes it a prefix test. The
  // comparison is case-sensitive, and an empty address fails as well. Just the scheme is checked
  // here, not the host.
  if (s.http.base_url.rfind("https://", 0) != 0) {
    throw AppConfigError(std::string("setting ") + kBaseUrl + ": '" + s.http.base_url +
                         "' is not an https:// address");
  }
  if (s.socket_address.rfind("wss://", 0) != 0) {
    throw AppConfigError(std::string("setting ") + kSocketAddress + ": '" + s.socket_address +
                         "' is not a wss:// address");
  }
  // Zero is refused for these three. The worker's pass wait and retry age are not in the list, so
  // they may be 0. Within the loop, key is the setting's name and hides the string of the same
  // name above.
  for (const auto& [key, value] :
       {std::pair{kSocketTimeout, s.socket_timeout}, std::pair{kConfirmTimeout, s.confirm_timeout},
        std::pair{kReachabilityPeriod, s.reachability_period}}) {
    if (value.count() == 0)
      throw AppConfigError(std::string("setting ") + key + ": must be above 0");
  }
  // Checked apart from the content test below, so a wrong path and a wrong file give different
  // messages. An empty path skips both checks and leaves the system's store in use.
  if (!s.ca_file.empty() && !std::filesystem::is_regular_file(s.ca_file)) {
    throw AppConfigError(std::string("setting ") + kCaFile + ": " + s.ca_file.string() +
                         " is not a readable file");
  }
  if (!s.ca_file.empty()) {
    // Checked now: TLS would only find out at the first connect, deep inside the cloud side.
    if (!holds_pem_certificate(s.ca_file)) {
      throw AppConfigError(std::string("setting ") + kCaFile + ": " + s.ca_file.string() +
                           " holds no PEM certificate");
    }
  }
  return s;
}

// Most defaults are printed from a default-constructed object, so they follow the struct when it
// changes. The literals, such as "true" for the version check and the empty texts, do not and have
// to be kept in step by hand.
SettingDocs CloudSideSettings::documented_keys() {
  const CloudSideSettings d;
  return {
      {kBaseUrl, d.http.base_url, "the cloud service's HTTPS address"},
      {kSocketAddress, d.socket_address, "the cloud service's WebSocket address for uploads"},
      {kCaFile, "", "PEM file of the CAs trusted for the service (empty: the system's store)"},
      {kKeyFile, d.key_file.string(),
       "file with the password that seals the stored login token (made on first start)"},
      {kClientIdentity, d.client_identity, "the client identity sent with every cloud request"},
      {kSocketTimeout, ms(d.socket_timeout), "connect, open, send and receive time-out of uploads"},
      {kConfirmTimeout, ms(d.confirm_timeout),
       "how long uploads wait for the service to confirm what it was sent"},
      {kReachabilityPeriod, ms(d.reachability_period),
       "how often the service's reachability is probed"},
      {kVersionCheck, "true", "ask the service for a newer version at start-up"},
      {kPassWait, ms(d.worker.pass_wait), "longest wait of the upload worker between passes"},
      {kBackoffFirst, ms(d.worker.backoff_first),
       "pause of the upload worker after a failed pass (doubling with each further one)"},
      {kBackoffMax, ms(d.worker.backoff_max), "longest pause of the upload worker after failures"},
      {kRetryAge, ms(d.worker.retry_age),
       "age at which an upload the service refused is tried again"},
      {kLoginUser, "", "cloud account the relay logs in with while no login is stored"},
      {kLoginPassword, "", "its password (keep this file readable by the relay's user only)"},
      {kLoginRetry, ms(d.login_retry),
       "longest pause between attempts of that login (from 1000, doubling)"},
  };
}

// One setting feeds four time-outs: connecting, opening, sending and receiving each get the full
// value, so a slow upload can take longer in total than the setting says. The login callbacks are
// not set here; the socket holder's factory adds them, since they need other services.
cloud::CloudSocketSettings CloudSideSettings::socket_settings() const {
  cloud::CloudSocketSettings s;
  s.address = socket_address;
  s.ca_file = ca_file;
  s.connect_timeout = socket_timeout;
  s.open_timeout = socket_timeout;
  s.send_timeout = socket_timeout;
  s.receive_timeout = socket_timeout;
  s.confirm_timeout = confirm_timeout;
  return s;
}

// Carries just the CA file; whatever else the factory can be told keeps that struct's defaults.
cloud::HttpClientFactorySettings CloudSideSettings::factory_settings() const {
  cloud::HttpClientFactorySettings s;
  s.ca_file = ca_file;
  return s;
}

// --- stored settings' first values

namespace {

// One row per setting that is copied into the database as its first value. The default is text
// even for numbers and flags, because the values are seeded as text.
struct Seed {
  const char* key;
  const char* default_text;
  const char* meaning;
  // Makes from_settings() check the value with read_bool. Rows with other rules are picked out by
  // their key there.
  bool boolean;
};

// Drives both from_settings() and documented_keys(), so a new row is read, seeded and documented
// at once. A row that is not boolean gets no check until one is added in from_settings().
constexpr Seed kSeeds[] = {
    {cloud::CloudUploadWorker::kLoginRequiredKey, "true",
     "uploads wait for a cloud login (stored setting; first value)", true},
    {cloud::CloudUploadWorker::kPageSizeKey, "100",
     "queue rows per upload page: one delivery check and one commit per page (1 to 1000)", false},
    {cloud::HttpClientFactory::kOwnTlsKey, "true",
     "cloud requests use the relay's own TLS set-up (false: the platform's)", true},
    {StoredSettingSeeds::kInstallationId, "",
     "this installation's id sent to the service (empty: a random one on first start)", false},
};

}  // namespace

// Checks each value but keeps its original text. Checking at this point matters because a bad
// value would otherwise be written to the database and outlive a later correction of the
// properties file.
StoredSettingSeeds StoredSettingSeeds::from_settings(
    const std::map<std::string, std::string>& settings) {
  StoredSettingSeeds seeds;
  for (const Seed& seed : kSeeds) {
    std::string value = seed.default_text;
    read_into(settings, seed.key, value, text);
    // Called for its refusal of bad text; the parsed result is dropped.
    if (seed.boolean) read_bool(seed.key, value);
    // Wrapped in std::string so that the characters are compared; comparing two const char* would
    // compare addresses.
    if (std::string(seed.key) == cloud::CloudUploadWorker::kPageSizeKey) {
      read_int(seed.key, value, 1, cloud::CloudUploadWorker::kMaxPageSize);
    }
    // A fresh id is drawn on each read of the configuration that names none. It lasts because the
    // database factory seeds it, and seeding takes effect for a setting that has no stored value
    // yet; later draws are discarded.
    if (std::string(seed.key) == kInstallationId && value.empty()) {
      value = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    }
    seeds.values[seed.key] = value;
  }
  return seeds;
}

// Uses the table's text rather than from_settings(), so the installation id is documented as empty
// and not as some random id.
SettingDocs StoredSettingSeeds::documented_keys() {
  SettingDocs docs;
  for (const Seed& seed : kSeeds) docs.push_back({seed.key, seed.default_text, seed.meaning});
  return docs;
}

// --- timing link

LinkSideSettings LinkSideSettings::from_settings(
    const std::map<std::string, std::string>& settings) {
  LinkSideSettings s;
  read_into(settings, kAddress, s.address, text);
  read_into(settings, kConnectTimeout, s.manager.session.link.connect_timeout, read_millis);
  read_into(settings, kReadTimeout, s.manager.session.link.read_timeout, read_millis);
  read_into(settings, kHeaderTimeout, s.manager.session.header_timeout, read_millis);
  read_into(settings, kReconnectPeriod, s.manager.reconnect_period, read_millis);
  read_into(settings, kDiscoveryAddress, s.manager.discovery.broadcast_address, text);
  // The port device discovery sends to and the local port it binds are kept equal, so both are set
  // together. Without the key both keep their defaults. The false passed to read_port refuses 0,
  // which would mean "any port" when binding.
  if (auto it = settings.find(kDiscoveryPort); it != settings.end()) {
    s.manager.discovery.port = read_port(kDiscoveryPort, it->second, false);
    s.manager.discovery.bind_port = s.manager.discovery.port;
  }
  // Looks at the given texts, so defaults are not tested. The header time-out is left out on
  // purpose of its meaning: there 0 stands for no limit, whereas here it is refused.
  for (const char* key : {kConnectTimeout, kReadTimeout, kReconnectPeriod}) {
    if (auto it = settings.find(key);
        it != settings.end() && read_millis(key, it->second).count() == 0) {
      throw AppConfigError(std::string("setting ") + key + ": must be above 0");
    }
  }
  // The link manager would fall back to its default port for a port that is not a number, so a
  // typo would connect somewhere else: stop the start instead.
  if (!s.address.empty()) {
    // Without a colon, find() returns npos and substr(0, npos) yields the whole address as the
    // host. "box:7000" splits into "box" and "7000".
    const auto colon = s.address.find(':');
    const std::string host = s.address.substr(0, colon);
    // Refuses an empty host (":7000"), blanks or a slash in the host (as in a pasted URL path) and
    // a second colon ("a:b:c"). The last rule also shuts out bare IPv6 addresses.
    if (host.empty() || host.find_first_of(" \t/") != std::string::npos ||
        (colon != std::string::npos && s.address.find(':', colon + 1) != std::string::npos)) {
      throw AppConfigError(std::string("setting ") + kAddress + ": '" + s.address +
                           "' is not host or host:port");
    }
    if (colon != std::string::npos) {
      const std::string port = s.address.substr(colon + 1);
      try {
        // The number is dropped, since the address travels on as text and is split again by its
        // user. The call is there to throw, and its error is replaced by one that shows both the
        // port and the whole address: "box:0" and "box:70000" end up here.
        read_port(kAddress, port, false);
      } catch (const AppConfigError&) {
        throw AppConfigError(std::string("setting ") + kAddress + ": the port '" + port + "' of '" +
                             s.address + "' is not a number from 1 to 65535");
      }
    }
  }
  return s;
}

SettingDocs LinkSideSettings::documented_keys() {
  const LinkSideSettings d;
  return {
      {kAddress, "", "the timing device as host or host:port (empty: no link)"},
      {kConnectTimeout, ms(d.manager.session.link.connect_timeout), "time-out of a link connect"},
      {kReadTimeout, ms(d.manager.session.link.read_timeout), "time-out of one link read"},
      {kHeaderTimeout, ms(d.manager.session.header_timeout),
       "how long a connection may wait for the device's header before it is made again (0: no "
       "limit)"},
      {kReconnectPeriod, ms(d.manager.reconnect_period), "pause between reconnects of a lost link"},
      {kDiscoveryAddress, d.manager.discovery.broadcast_address,
       "where device discovery sends its probe"},
      {kDiscoveryPort, std::to_string(d.manager.discovery.port), "UDP port of device discovery"},
  };
}

// Joins the three configuration parts that the link service takes as one: its own settings, then
// address and manager from the link part and the coordinator from the link data part, each
// replacing what was there. The clocks are still unset afterwards; the service's factory fills
// them in.
timing::LinkCommandServiceSettings RelayConfiguration::link_service_settings() const {
  timing::LinkCommandServiceSettings settings = link_command.service;
  // The port that the link manager takes for a host alone, given here so that a host name
  // looked up again and again is not warned about at each look-up (the start warns once).
  settings.link_address = link.address.empty() || link.address.find(':') != std::string::npos
                              ? link.address
                              : link.address + ":" + std::to_string(LinkSideSettings::kDefaultPort);
  // Copied whole, so the discovery and session settings inside the manager part come along.
  settings.manager = link.manager;
  settings.coordinator = link_data.coordinator;
  return settings;
}

// Finds the web files whether the relay runs from its source directory, a build or an
// installation. When no candidate fits, the path comes back unchanged, so the caller still has the
// configured name to report.
std::filesystem::path resolve_web_dir(const std::filesystem::path& web_dir) {
  std::error_code error;
  // A relative directory that exists below the working directory wins over the installed ones. The
  // error_code overload keeps a failed look-up from throwing; it simply counts as not found.
  if (web_dir.is_absolute() || std::filesystem::is_directory(web_dir, error)) return web_dir;
  // The link to the running program exists on Linux. Where it cannot be read, the search ends with
  // the path as given.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return web_dir;
  const auto prefix = program.parent_path().parent_path();
  // First match wins. For /opt/relay/bin/relay the prefix is /opt/relay, and the bases tried are
  // /opt/relay/share/pacenet-relay, /opt/relay and /opt.
  for (const auto& base : {prefix / "share" / "pacenet-relay", prefix, prefix.parent_path()}) {
    // Looks for the templates directory inside, so a directory that merely has the same name is
    // passed over.
    if (std::filesystem::is_directory(base / web_dir / "templates", error)) return base / web_dir;
  }
  return web_dir;
}

// None of the from_settings() functions here reads these keys; they are described for the catalog,
// which lists them as command line options.
SettingDocs start_option_keys() {
  return {
      {"config.dir", "config", "configuration directory (logging.properties, relay.properties)"},
      {"database.dir", "database", "directory of the local database and the lock file"},
      {"relay.logs.dir", "logs", "directory of the log files named in logging.properties"},
  };
}

namespace {

// A *.password.file key and the password key it fills.
constexpr std::pair<const char*, const char*> kPasswordFiles[] = {
    {"cloud.login.password.file", CloudSideSettings::kLoginPassword},
    {"database.password.file", AppConfig::kDatabasePassword},
};

// `values` with the password of every *.password.file key read from its file (first line).
std::map<std::string, std::string> with_password_files(std::map<std::string, std::string> values,
                                                       const std::filesystem::path& config_dir) {
  // Works on its own copy of the map. The passwords therefore reach the from_settings() calls, but
  // not the RelaySettings object that is kept in the configuration afterwards.
  for (const auto& [file_key, key] : kPasswordFiles) {
    auto it = values.find(file_key);
    // An empty file name counts as not given, which lets a properties file carry the key without
    // using it.
    if (it == values.end() || it->second.empty()) continue;
    // An empty password beside the file key is no conflict; the file then fills it.
    if (auto given = values.find(key); given != values.end() && !given->second.empty()) {
      throw AppConfigError(std::string("setting ") + file_key + ": " + key +
                           " is given too; give the password one way only");
    }
    const auto file = in_dir(config_dir, it->second);
    std::ifstream in(file);
    std::string password;
    // The stream is tested first, then the line read, then its content. Anything after the first
    // line is ignored, so a trailing newline does no harm.
    if (!in || !std::getline(in, password) || password.empty()) {
      throw AppConfigError(std::string("setting ") + file_key + ": " + file.string() +
                           " cannot be read or its first line is empty");
    }
    // getline() removes the line feed but not the carriage return of a file with Windows line
    // ends: "secret\r" becomes "secret". Left in, it would be sent as part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // Stored under the ordinary password key, so later checks treat it as if it had been given
    // directly, including the one that wants user and password together.
    values[key] = password;
  }
  return values;
}

}  // namespace

// Refers to the table's rows by index, so changing their order there would attach the descriptions
// to the wrong keys.
SettingDocs password_file_keys() {
  return {
      {kPasswordFiles[0].first, "",
       "file whose first line is cloud.login.password (kept off the command line)"},
      {kPasswordFiles[1].first, "", "file whose first line is database.password"},
  };
}

// The settings are taken by value and end up inside the result. The shell's own settings are not
// read here.
RelayConfiguration read_configuration(const std::filesystem::path& config_dir,
                                      const std::filesystem::path& database_dir,
                                      RelaySettings settings) {
  RelayConfiguration c;
  c.config_dir = config_dir;
  c.database_dir = database_dir;
  try {
    // Has to come first: the parts below read this completed map and not settings.values(), which
    // would lack the passwords from files.
    const auto values = with_password_files(settings.values(), config_dir);
    c.app = AppConfig::from_settings(values, database_dir);
    c.cloud = CloudSideSettings::from_settings(values, config_dir);
    c.seeds = StoredSettingSeeds::from_settings(values);
    c.link = LinkSideSettings::from_settings(values);
    c.link_command = cloud::LinkCommandSettings::from_settings(values);
    c.link_data = cloud::LinkDataSettings::from_settings(values);
    c.ssh = ops::SshConsoleSettings::from_settings(values, config_dir);
    c.web = ops::WebServerSettings::from_settings(values);
    // Resolved here, after parsing, so everything that uses the configuration sees the same
    // directory.
    c.web.web_dir = resolve_web_dir(c.web.web_dir);
    c.browser = BrowserLauncherSettings::from_settings(values);
    c.tray = TrayStatusTaskSettings::from_settings(values);
  } catch (const AppConfigError& e) {
    // The parts know the key but not its origin; the settings object adds that. Other exception
    // types pass through unchanged.
    throw RelaySettingsError(settings.describe_error(e.what()));
  }
  // Moved last, because both the map above and the error handler still need the object.
  c.settings = std::move(settings);
  return c;
}

// Collects what the parts document about themselves. A part that gains a key has to list it in its
// documented_keys() to appear here, and a new part needs a line of its own.
SettingsCatalog relay_settings_catalog() {
  SettingsCatalog catalog;
  // The false sets this group apart from the others, as its keys belong on the command line.
  catalog.add("Directories (command line only)", start_option_keys(), false);
  catalog.add("Start-up", ShellSettings::documented_keys());
  catalog.add("Operator interfaces and database", AppConfig::documented_keys());
  catalog.add("Timing link", LinkSideSettings::documented_keys());
  catalog.add("Link commands", cloud::LinkCommandSettings::documented_keys());
  catalog.add("Link data", cloud::LinkDataSettings::documented_keys());
  catalog.add("Cloud service", CloudSideSettings::documented_keys());
  catalog.add("Passwords from files", password_file_keys());
  catalog.add("Stored settings (first value on first start)",
              StoredSettingSeeds::documented_keys());
  catalog.add("SSH console", ops::SshConsoleSettings::documented_keys());
  catalog.add("Local web interface", ops::WebServerSettings::documented_keys());
  catalog.add("Browser", BrowserLauncherSettings::documented_keys());
  catalog.add("Tray", TrayStatusTaskSettings::documented_keys());
  return catalog;
}

// --- the container

void configure_container(runtime::Container& c, const RelayConfiguration& configuration,
                         runtime::Clock& clock) {
  using R = RelayServices;
  // The factories run after this function has returned, so they capture copies of the
  // configuration and the caller's object may go. The clock is captured by reference instead and
  // has to outlive the container and its services.
  const RelayConfiguration cfg = configuration;
  c.add<timing::AppInfo>(R::kAppInfo,
                         [](runtime::Container&) { return std::make_shared<timing::AppInfo>(); });
  c.add<AppConfig>(R::kAppConfig,
                   [cfg](runtime::Container&) { return std::make_shared<AppConfig>(cfg.app); });
  EventBusConfig(std::thread::hardware_concurrency(), clock).register_with(c);

  // Creates the source without migrating anything. Stores should not ask for it directly, but go
  // through the database helper below.
  c.add<DataSource>(R::kDataSource, [cfg, &clock](runtime::Container&) {
    return cfg.app.create_data_source(clock);
  });
  // Migrated before anything reads the database: every store factory below asks for it first.
  c.add<DatabaseServer>(R::kDatabaseServer, [cfg, &clock](runtime::Container& c) {
    auto server =
        std::make_shared<DatabaseServer>(cfg.app, c.get<DataSource>(R::kDataSource), clock);
    // Runs inside the factory, so nobody can get the server from the container before it has
    // started. If it throws, whatever asked for the database fails too.
    server->start();
    // A local object on the same database. Asking the container for the registered StoredSettings
    // would come back to this factory, which has not finished yet.
    StoredSettings stored(server->data_source(), clock);
    auto& log = runtime::get_logger("app.settings");
    for (const auto& [key, value] : cfg.seeds.values) {
      // Logs the key without its value, and just for settings that were written now; a value
      // already in the database stays.
      if (stored.seed(key, value)) log.information("Stored setting %s set to its first value", key);
    }
    return server;
  });
  // The one way to the database for the factories below: asking for the server forces start,
  // migration and seeding before the first store is made. The reference stays usable for as long
  // as the container holds the server.
  auto database = [](runtime::Container& c) -> DataSource& {
    return c.get<DatabaseServer>(R::kDatabaseServer)->data_source();
  };
  c.add<StoredSettings>(R::kStoredSettings, [database, &clock](runtime::Container& c) {
    return std::make_shared<StoredSettings>(database(c), clock);
  });
  c.add<CredentialStore>(R::kCredentialStore, [database, &clock](runtime::Container& c) {
    return std::make_shared<CredentialStore>(database(c), clock);
  });
  // The password file is read or created when this object is first made, not while the
  // configuration is read. Tokens sealed with it cannot be opened with another password, so losing
  // the file means logging in again.
  c.add<cloud::StringEncryptor>(R::kStringEncryptor, [cfg](runtime::Container&) {
    return std::make_shared<cloud::StringEncryptor>(
        cloud::StringEncryptor::load_or_create_password(cfg.cloud.key_file));
  });
  c.add<cloud::CloudCredentialHolder>(
      R::kCredentialHolder, [database, &clock](runtime::Container& c) {
        return std::make_shared<cloud::CloudCredentialHolder>(database(c), clock);
      });
  c.add<cloud::HttpClientFactory>(R::kHttpClientFactory, [cfg, &clock](runtime::Container&) {
    return std::make_shared<cloud::HttpClientFactory>(cfg.cloud.factory_settings(), clock);
  });
  c.add<cloud::CloudHttpClient>(R::kCloudHttpClient, [cfg, &clock](runtime::Container& c) {
    // Copied out so that the callback below holds one string and not the whole configuration.
    const std::string identity = cfg.cloud.client_identity;
    return std::make_shared<cloud::CloudHttpClient>(
        cfg.cloud.http, *c.get<cloud::HttpClientFactory>(R::kHttpClientFactory),
        *c.get<StoredSettings>(R::kStoredSettings),
        *c.get<cloud::CloudCredentialHolder>(R::kCredentialHolder),
        *c.get<cloud::StringEncryptor>(R::kStringEncryptor),
        [identity](const std::string& name) -> std::optional<std::string> {
          // Answers for this single name; nullopt tells the client that there is no value for any
          // other.
          if (name == cloud::CloudHttpClient::kClientIdentityName) return identity;
          return std::nullopt;
        },
        clock);
  });
  c.add<cloud::CloudVersionClient>(R::kVersionClient, [](runtime::Container& c) {
    return std::make_shared<cloud::CloudVersionClient>(
        *c.get<cloud::CloudHttpClient>(R::kCloudHttpClient));
  });
  c.add<cloud::CloudStatusClient>(R::kStatusClient, [](runtime::Container& c) {
    return std::make_shared<cloud::CloudStatusClient>(
        *c.get<cloud::CloudHttpClient>(R::kCloudHttpClient));
  });
  c.add<cloud::CloudAuthClient>(R::kAuthClient, [](runtime::Container& c) {
    return std::make_shared<cloud::CloudAuthClient>(
        *c.get<cloud::CloudHttpClient>(R::kCloudHttpClient),
        *c.get<cloud::CloudCredentialHolder>(R::kCredentialHolder),
        *c.get<cloud::StringEncryptor>(R::kStringEncryptor));
  });
  c.add<cloud::CloudLoginKeeper>(R::kLoginKeeper, [cfg](runtime::Container& c) {
    cloud::CloudLoginKeeperSettings settings;
    settings.user = cfg.cloud.login_user;
    settings.password = cfg.cloud.login_password;
    // The configured retry time is the upper limit of the growing pause, not a fixed interval.
    settings.backoff_max = cfg.cloud.login_retry;
    auto keeper = std::make_shared<cloud::CloudLoginKeeper>(
        *c.get<cloud::CloudAuthClient>(R::kAuthClient),
        *c.get<cloud::CloudCredentialHolder>(R::kCredentialHolder),
        *c.get<cloud::StringEncryptor>(R::kStringEncryptor), settings);
    // A 401 or 403 to any request that carried the token asks for a new login.
    c.get<cloud::CloudHttpClient>(R::kCloudHttpClient)
        ->set_login_refused_listener([weak = std::weak_ptr(keeper)](const std::string& why) {
          // The listener is installed by the keeper's own factory, so refusals have no effect
          // until a keeper has been made. The weak reference keeps the client from prolonging the
          // keeper's life; once it is gone, a refusal is dropped.
          if (auto k = weak.lock()) k->refused(why);
        });
    return keeper;
  });
  // Nothing calls these yet; they are there for whatever needs them, one each.
  c.add<cloud::CloudPathResolver>(R::kPathResolver, [cfg](runtime::Container& c) {
    return std::make_shared<cloud::CloudPathResolver>(*c.get<StoredSettings>(R::kStoredSettings),
                                                      cfg.settings.values(), cfg.database_dir);
  });
  c.add<cloud::CloudFileClient>(R::kFileClient, [&clock](runtime::Container& c) {
    return std::make_shared<cloud::CloudFileClient>(
        *c.get<cloud::CloudHttpClient>(R::kCloudHttpClient),
        *c.get<cloud::CloudCredentialHolder>(R::kCredentialHolder),
        *c.get<StoredSettings>(R::kStoredSettings),
        *c.get<cloud::CloudPathResolver>(R::kPathResolver), nullptr,
        cloud::CloudFileClient::NameSource{}, cloud::CloudFileSettings{}, clock);
  });
  c.add<cloud::CloudEventApiClient>(R::kEventClient, [](runtime::Container& c) {
    return std::make_shared<cloud::CloudEventApiClient>(
        *c.get<cloud::CloudHttpClient>(R::kCloudHttpClient));
  });
  c.add<cloud::CloudLookupClient>(R::kLookupClient, [](runtime::Container& c) {
    return std::make_shared<cloud::CloudLookupClient>(
        *c.get<cloud::CloudHttpClient>(R::kCloudHttpClient));
  });
  c.add<cloud::CloudQueueService>(R::kQueueService, [database](runtime::Container& c) {
    return std::make_shared<cloud::CloudQueueService>(database(c));
  });
  c.add<cloud::TimingStoreService>(R::kTimingStore, [database](runtime::Container& c) {
    return std::make_shared<cloud::TimingStoreService>(database(c));
  });
  c.add<cloud::CloudUploadStatus>(R::kUploadStatus, [](runtime::Container& c) {
    return std::make_shared<cloud::CloudUploadStatus>(
        c.get<runtime::EventBus>(EventBusConfig::kCloudBus));
  });
  c.add<cloud::CloudSocketHolder>(R::kSocketHolder, [cfg, &clock](runtime::Container& c) {
    auto settings = cfg.cloud.socket_settings();
    // The upgrade request carries the stored login like every other cloud request.
    // Where a login is required, no upgrade goes out without a usable one.
    auto http = c.get<cloud::CloudHttpClient>(R::kCloudHttpClient);
    // Asked for here even though it is used later, in the callbacks: this makes the keeper exist
    // before the channel can connect.
    auto keeper = c.get<cloud::CloudLoginKeeper>(R::kLoginKeeper);
    auto stored = c.get<StoredSettings>(R::kStoredSettings);
    settings.identity_headers = [weak = std::weak_ptr(http), weak_keeper = std::weak_ptr(keeper),
                                 weak_stored = std::weak_ptr(stored)] {
      std::map<std::string, std::string> headers;
      // All three are locked before any is used, so none can be destroyed halfway through the
      // call. If one is already gone, the throw stops the upgrade from going out with incomplete
      // headers.
      auto client = weak.lock();
      auto k = weak_keeper.lock();
      auto settings = weak_stored.lock();
      if (!client || !k || !settings) throw std::runtime_error("the relay is stopping");
      // Read anew for each upgrade, so a changed setting counts from the next connect. A missing
      // value is taken as true, which holds uploads back rather than letting them start without a
      // login.
      const bool required =
          settings->get_bool(cloud::CloudUploadWorker::kLoginRequiredKey).value_or(true);
      if (required) {
        // problem() gives a reason when the login is not usable and nothing when it is; the reason
        // ends up in the error text.
        if (const auto problem = k->problem())
          throw std::runtime_error("not logged in: " + *problem);
      }
      try {
        // If the client throws here, the loop has not begun and the map is still empty, so a
        // connect without a login sends no part of the identity headers.
        for (auto& [name, value] : client->identity_headers()) headers[name] = value;
      } catch (const std::exception& e) {
        // The same failure has two outcomes: with a required login it stops the upgrade, otherwise
        // it is logged and the channel connects without these headers.
        if (required) throw;
        runtime::get_logger("cloud.socket")
            .warning("Upload channel connects without a login: %s", std::string(e.what()));
      }
      return headers;
    };
    // A refusal on the socket ends at the same keeper as a refused HTTP request, so both ways lead
    // to a new login.
    settings.on_login_refused = [weak_keeper = std::weak_ptr(keeper)](const std::string& why) {
      if (auto k = weak_keeper.lock()) k->refused(why);
    };
    return std::make_shared<cloud::CloudSocketHolder>(std::move(settings), clock);
  });
  // Registered under the interface type, so the record sender depends on a text channel and not on
  // the socket behind it.
  c.add<cloud::CloudTextChannel>(R::kTextChannel, [](runtime::Container& c) {
    return std::make_shared<cloud::CloudSocketTextChannel>(
        *c.get<cloud::CloudSocketHolder>(R::kSocketHolder));
  });
  c.add<cloud::CloudRecordSender>(R::kRecordSender, [&clock](runtime::Container& c) {
    return std::make_shared<cloud::CloudRecordSender>(
        *c.get<cloud::CloudQueueService>(R::kQueueService),
        *c.get<cloud::TimingStoreService>(R::kTimingStore),
        *c.get<cloud::CloudTextChannel>(R::kTextChannel),
        *c.get<cloud::CloudUploadStatus>(R::kUploadStatus), clock);
  });
  // Made before the worker it wakes; the wake goes through a weak reference set afterwards.
  auto worker_slot = std::make_shared<std::weak_ptr<cloud::CloudUploadWorker>>();
  // Reachability and worker need each other: the worker takes a reference to this object, and this
  // object wakes the worker. The shared slot breaks the circle; it is empty until the worker's
  // factory fills it.
  c.add<cloud::CloudReachability>(
      R::kReachability, [cfg, &clock, worker_slot](runtime::Container&) {
        // Probes the host that uploads go to, taken from the WebSocket address and not from the
        // HTTPS one, with the same CA file as the uploads.
        auto settings = cloud::CloudReachabilitySettings::for_address(cfg.cloud.socket_address,
                                                                      cfg.cloud.ca_file);
        settings.period = cfg.cloud.reachability_period;
        return std::make_shared<cloud::CloudReachability>(settings, clock, [worker_slot] {
          // A probe that succeeds before the worker exists, or after it is gone, finds nothing to
          // lock and wakes nobody.
          if (auto worker = worker_slot->lock()) worker->service_reachable();
        });
      });
  c.add<cloud::CloudUploadWorker>(R::kUploadWorker, [cfg, &clock,
                                                     worker_slot](runtime::Container& c) {
    auto worker = std::make_shared<cloud::CloudUploadWorker>(
        *c.get<cloud::CloudQueueService>(R::kQueueService),
        *c.get<StoredSettings>(R::kStoredSettings), *c.get<CredentialStore>(R::kCredentialStore),
        *c.get<cloud::CloudReachability>(R::kReachability),
        *c.get<cloud::CloudRecordSender>(R::kRecordSender),
        *c.get<cloud::CloudUploadStatus>(R::kUploadStatus), cfg.cloud.worker, clock);
    // Holds the keeper by a strong reference, so the check works for as long as the worker lives.
    // It is set before the slot is filled, so a worker woken by reachability already has its
    // check.
    worker->set_login_check(
        [keeper = c.get<cloud::CloudLoginKeeper>(R::kLoginKeeper)] { return keeper->problem(); });
    *worker_slot = worker;
    return worker;
  });
  c.add<cloud::LinkDataStore>(R::kLinkDataStore, [cfg, &clock](runtime::Container& c) {
    return std::make_shared<cloud::LinkDataStore>(
        *c.get<cloud::TimingStoreService>(R::kTimingStore),
        *c.get<cloud::CloudUploadWorker>(R::kUploadWorker), cfg.link_data.store, clock);
  });
  c.add<cloud::LinkCommandBackend>(R::kLinkCommandBackend, [](runtime::Container& c) {
    return std::make_shared<cloud::LinkCommandBackend>(
        *c.get<cloud::TimingStoreService>(R::kTimingStore),
        *c.get<cloud::CloudUploadWorker>(R::kUploadWorker),
        *c.get<StoredSettings>(R::kStoredSettings));
  });
  // Makes the link manager and the link-data coordinator, which subscribes to the link bus at
  // once: what the device sends is kept and queued by the link data store from then on.
  c.add<timing::LinkCommandService>(R::kLinkCommandService, [cfg, &clock](runtime::Container& c) {
    auto settings = cfg.link_service_settings();
    // The configuration knows no clock, so both are set here: the manager and its sessions each
    // have a pointer of their own and have to measure by the same clock.
    settings.manager.clock = &clock;
    settings.manager.session.clock = &clock;
    auto backend = c.get<cloud::LinkCommandBackend>(R::kLinkCommandBackend);
    // The backend is passed three times because one object fills three roles of the service. The
    // link data store and the status bus go in as raw pointers, which leaves their lifetime to the
    // container.
    return std::make_shared<timing::LinkCommandService>(
        *backend, *backend, *backend, *c.get<runtime::EventBus>(EventBusConfig::kApplicationBus),
        c.get<cloud::LinkDataStore>(R::kLinkDataStore).get(),
        c.get<runtime::EventBus>(EventBusConfig::kStatusBus).get(), settings, clock);
  });
  // Gathers raw pointers to services owned by the container, so the monitor must not be used after
  // them. Asking for it also makes the link service, and with that the link manager and the
  // coordinator's subscription.
  c.add<ops::RelayStatusMonitor>(R::kStatusMonitor, [database, &clock](runtime::Container& c) {
    ops::RelayStatusSources sources;
    sources.app_info = c.get<timing::AppInfo>(R::kAppInfo).get();
    // The manager is a part of the link service, not a container entry, so its address is valid
    // for as long as that service lives.
    sources.link_manager =
        &c.get<timing::LinkCommandService>(R::kLinkCommandService)->get_link_manager();
    sources.connectivity = c.get<cloud::CloudReachability>(R::kReachability).get();
    sources.upload_status = c.get<cloud::CloudUploadStatus>(R::kUploadStatus).get();
    sources.queue = c.get<cloud::CloudQueueService>(R::kQueueService).get();
    sources.store = c.get<cloud::TimingStoreService>(R::kTimingStore).get();
    sources.data_source = &database(c);
    sources.clock = &clock;
    return std::make_shared<ops::RelayStatusMonitor>(sources);
  });
}

}  // namespace pacenet::app
