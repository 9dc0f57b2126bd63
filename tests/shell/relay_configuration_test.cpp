// read_configuration(): what the whole configuration refuses before anything starts, each time
// with the key and where it was set, and the passwords that come from files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cloud/cloud_event_api_client.h"
#include "cloud/cloud_file_client.h"
#include "cloud/cloud_lookup_client.h"
#include "runtime/container.h"
#include "shell/relay_services.h"
#include "support/temp_dir.h"

namespace pacenet::app {
namespace {

// Gives each test an empty directory for its configuration. No test here writes a properties file,
// so every setting comes from the map and a refusal must name the command line as its origin.
class RelayConfigurationTest : public ::testing::Test {
 protected:
  RelayConfiguration read(const std::map<std::string, std::string>& command_line) {
    return read_configuration(dir_.path(), dir_.path() / "database",
                              RelaySettings::load(dir_.path(), command_line));
  }
  // The one line of the refusal; empty when the configuration was taken.
  std::string refusal(const std::map<std::string, std::string>& command_line) {
    // Only RelaySettingsError becomes text. An exception of another type leaves this function and
    // fails the test, so a refusal that loses its type is noticed.
    try {
      read(command_line);
      return "";
    } catch (const RelaySettingsError& e) {
      return e.what();
    }
  }
  // Replaces a file of the same name. The temporary stream closes at the end of the statement, so
  // the text is on disk before the configuration is read.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name) << text;
  }

  test::TempDir dir_;
};

TEST_F(RelayConfigurationTest, ALinkAddressIsHostOrHostAndAPort) {
  // Ports 1 and 65535 are the ends of the accepted range; the neighbours 0 and 65536 are among the
  // refused ones below. An empty address is accepted as well.
  for (const std::string good : {"", "device.local", "10.0.0.5:51738", "device:1", "d:65535"}) {
    EXPECT_EQ(refusal({{"link.address", good}}), "") << good;
  }
  // Each of these would otherwise have connected to the default port or nowhere.
  for (const std::string bad : {"127.0.0.1:abc", "device:", "device:0", "device:65536", ":51738",
                                "a:1:2", "device :1", "fe80::1"}) {
    const std::string line = refusal({{"link.address", bad}});
    // rfind() with position 0 can match only at the start, so this tests for a prefix: 0 means the
    // line begins with the key, anything else that it does not.
    EXPECT_EQ(line.rfind("setting link.address: ", 0), 0u) << bad << ": " << line;
    EXPECT_NE(line.find("the command line"), std::string::npos) << line;
  }
}

TEST_F(RelayConfigurationTest, ACaFileMustHoldACertificate) {
  // The PEM markers are right but the body is not base64, so a check that looked for the markers
  // alone would accept it.
  write("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  write("empty.pem", "");
  for (const std::string bad : {"garbage.pem", "empty.pem", "missing.pem"}) {
    const std::string line = refusal({{"cloud.ca.file", bad}});
    EXPECT_EQ(line.rfind("setting cloud.ca.file: ", 0), 0u) << bad << ": " << line;
    EXPECT_NE(line.find(bad), std::string::npos) << line;
  }
  const std::filesystem::path system_cas = "/etc/ssl/certs/ca-certificates.crt";
  // The accepting half needs a real certificate bundle; on a system without one at this path only
  // the refusals are tested.
  if (std::filesystem::exists(system_cas)) {
    EXPECT_EQ(refusal({{"cloud.ca.file", system_cas.string()}}), "");
  }
}

TEST_F(RelayConfigurationTest, PasswordsCanComeFromFilesButOnlyOneWay) {
  // Only the first line counts, without its line end. The next file ends in a carriage return and
  // a newline, and both must go: "dbpass\r\n" gives "dbpass".
  write("cloud-password.txt", "s3cret\nignored second line\n");
  write("db-password.txt", "dbpass\r\n");
  // One file is named relative to the configuration directory, the other by its absolute path;
  // both forms must work.
  const auto taken = read({{"cloud.login.user", "relay"},
                           {"cloud.login.password.file", "cloud-password.txt"},
                           {"database.password.file", (dir_.path() / "db-password.txt").string()}});
  EXPECT_EQ(taken.cloud.login_password, "s3cret");
  EXPECT_EQ(taken.app.database_password, "dbpass");

  struct Case {
    std::map<std::string, std::string> settings;
    std::string key;
  };
  // The first case gives the password both directly and by file, and the refusal names the file
  // key. The second names a file that does not exist.
  const Case cases[] = {
      {{{"cloud.login.user", "relay"},
        {"cloud.login.password", "x"},
        {"cloud.login.password.file", "cloud-password.txt"}},
       "cloud.login.password.file"},
      {{{"database.password.file", "missing.txt"}}, "database.password.file"},
  };
  write("empty.txt", "");
  for (const Case& c : cases) {
    const std::string line = refusal(c.settings);
    EXPECT_EQ(line.rfind("setting " + c.key + ": ", 0), 0u) << line;
    // The password itself is never in the line.
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
  // An empty file is refused too, rather than taken as an empty password.
  EXPECT_NE(refusal({{"database.password.file", "empty.txt"}}), "");
}

TEST_F(RelayConfigurationTest, TheFileEventAndLookupClientsAreSingletonsOfTheContainer) {
  // Keeps the key file's path inside the temporary directory. The test does not create the file
  // first, and the configuration must be accepted all the same.
  const RelayConfiguration configuration =
      read({{"cloud.key.file", (dir_.path() / "token.key").string()}});
  runtime::Container container;
  configure_container(container, configuration);
  using R = RelayServices;
  // Each client is asked for twice under the same name; a container that built one per request
  // would hand out a different object the second time.
  const auto files = container.get<cloud::CloudFileClient>(R::kFileClient);
  EXPECT_EQ(container.get<cloud::CloudFileClient>(R::kFileClient), files);
  const auto events = container.get<cloud::CloudEventApiClient>(R::kEventClient);
  EXPECT_EQ(container.get<cloud::CloudEventApiClient>(R::kEventClient), events);
  const auto lookups = container.get<cloud::CloudLookupClient>(R::kLookupClient);
  EXPECT_EQ(container.get<cloud::CloudLookupClient>(R::kLookupClient), lookups);
}

}  // namespace
}  // namespace pacenet::app
