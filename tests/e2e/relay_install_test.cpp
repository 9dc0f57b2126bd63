// `cmake --install` of the build into a fresh prefix: what lands where, with which modes, and
// that the installed program starts from there (finding its web files) and that systemd accepts
// the installed unit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/relay_fixture.h"

namespace pacenet::test {
namespace {

namespace fs = std::filesystem;
using fs::perms;

class RelayInstall : public RelayFixture {
 protected:
  void SetUp() override {
    RelayProcess install({"--install", PACENET_BUILD_DIR, "--prefix", prefix().string()}, {},
                         PACENET_CMAKE);
    ASSERT_EQ(install.wait_exit(kDeadline), 0) << install.output();
  }

  fs::path prefix() const { return dir_.path() / "prefix"; }
  fs::path unit() const { return prefix() / "lib/systemd/system/pacenet-relay.service"; }

  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(RelayInstall, ProgramWebFilesConfigurationAndUnitLandUnderThePrefix) {
  EXPECT_TRUE(fs::is_regular_file(prefix() / "bin/pacenet-relay"));
  EXPECT_TRUE(fs::is_regular_file(prefix() / "share/pacenet-relay/web/templates/login.html"));
#ifdef PACENET_HAVE_GTK_DESKTOP
  // The desktop module, in lib/pacenet-relay (or the platform's lib directory) where the
  // installed program looks for it.
  std::vector<fs::path> modules;
  for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
    if (entry.path().filename() == "pacenet_desktop_gtk.so") modules.push_back(entry.path());
  }
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].parent_path().filename(), "pacenet-relay");
  EXPECT_EQ(fs::relative(modules[0], prefix()).string().rfind("lib", 0), 0u) << modules[0];
#endif
  const auto config = prefix() / "etc/pacenet-relay";
  ASSERT_TRUE(fs::is_regular_file(config / "relay.properties"));
  ASSERT_TRUE(fs::is_regular_file(config / "logging.properties"));
  EXPECT_EQ(fs::status(config / "relay.properties").permissions() &
                (perms::group_all | perms::others_all),
            perms::none);

  const std::string text = read(unit());
  EXPECT_NE(text.find("ExecStart=" + (prefix() / "bin/pacenet-relay").string() + " "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("--config.dir=" + config.string() + " "), std::string::npos) << text;
  EXPECT_NE(text.find("RestartPreventExitStatus=2"), std::string::npos) << text;

  // Installing again keeps an edited configuration.
  std::ofstream(config / "relay.properties", std::ios::app) << "web.port=9999\n";
  RelayProcess again({"--install", PACENET_BUILD_DIR, "--prefix", prefix().string()}, {},
                     PACENET_CMAKE);
  ASSERT_EQ(again.wait_exit(kDeadline), 0) << again.output();
  EXPECT_NE(read(config / "relay.properties").find("web.port=9999"), std::string::npos);
}

TEST_F(RelayInstall, TheInstalledProgramFindsItsWebFilesFromAnyWorkingDirectory) {
  auto a = args();
  // The installation's own web files, not the source tree's.
  std::erase_if(a, [](const std::string& arg) { return arg.rfind("--web.dir=", 0) == 0; });
  const TempDir work;
  RelayProcess relay(a, work.path().string(), (prefix() / "bin/pacenet-relay").string());
  ASSERT_TRUE(relay.await_output(kRunning, kDeadline)) << relay.output();
  EXPECT_NE(relay.output().find("Web interface at"), std::string::npos) << relay.output();
  stop_relay(relay);
}

TEST_F(RelayInstall, SystemdAcceptsTheInstalledUnit) {
  const fs::path analyze = "/usr/bin/systemd-analyze";
  if (!fs::exists(analyze)) GTEST_SKIP() << "no systemd-analyze here: the unit is not checked";
  RelayProcess verify({"verify", unit().string()}, {}, analyze.string());
  EXPECT_EQ(verify.wait_exit(kDeadline), 0) << verify.output();
  // Nothing to complain about either (verify warns without failing).
  EXPECT_EQ(verify.output(), "") << verify.output();
}

}  // namespace
}  // namespace pacenet::test
