// The real program's desktop: a relay that opens no window maps none of the window system's
// libraries (they come with the desktop module, loaded only when a display is used), and one
// given a display loads the module and opens its windows there.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/relay_fixture.h"
#include "shell/xvfb_display.h"

namespace pacenet::test {
namespace {

// The files of the shared objects that process `pid` has mapped.
std::set<std::string> mapped_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (file.find(".so") != std::string::npos) files.insert(file);
  }
  return files;
}

// The mapped files that belong to the window system's stack or to our desktop module.
std::vector<std::string> desktop_libraries(const std::set<std::string>& files) {
  std::vector<std::string> found;
  for (const auto& file : files) {
    for (const char* part : {"libgtk-3", "libgdk-3", "libayatana", "pacenet_desktop_gtk"}) {
      if (file.find(part) != std::string::npos) found.push_back(file);
    }
  }
  return found;
}

class RelayDesktop : public RelayFixture {
 protected:
  // The fixture's command line without --headless.
  std::vector<std::string> windowed_args() const {
    auto a = args();
    std::erase(a, "--headless");
    return a;
  }
};

TEST_F(RelayDesktop, ARelayWithoutAWindowMapsNoWindowSystemLibrary) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    const char* note;  // what the log says of the desktop; empty: nothing
  };
  const std::vector<Case> cases{
      {"--headless, though a display is named", args(), {"DISPLAY=:65000"}, ""},
      {"no display named",
       windowed_args(),
       {"DISPLAY", "WAYLAND_DISPLAY"},
       "Running headless: no display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayProcess relay(c.args, {}, PACENET_RELAY_BINARY, false, c.environment);
    ASSERT_TRUE(relay.await_output(kRunning, kDeadline)) << relay.output();
    const auto files = mapped_libraries(relay.pid());
    EXPECT_FALSE(files.empty());
    EXPECT_EQ(desktop_libraries(files), std::vector<std::string>{});
    std::cout << "[ info ] " << c.name << ": " << files.size() << " shared objects mapped\n";
    if (*c.note != '\0') {
      EXPECT_NE(relay.output().find(c.note), std::string::npos) << relay.output();
    }
    stop_relay(relay);
  }
}

TEST_F(RelayDesktop, GivenADisplayTheRelayLoadsItsDesktopModule) {
#ifndef PACENET_HAVE_GTK_DESKTOP
  GTEST_SKIP() << "built without the GTK desktop";
#else
  XvfbDisplay xvfb;
  if (!xvfb.start()) GTEST_SKIP() << xvfb.why();
  // GTK's caches live as long as the process; LeakSanitizer is told of theirs only.
  RelayProcess relay(
      windowed_args(), {}, PACENET_RELAY_BINARY, false,
      {"DISPLAY=" + xvfb.display(), "WAYLAND_DISPLAY", "NO_AT_BRIDGE=1",
       "LSAN_OPTIONS=suppressions=" PACENET_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0"});
  ASSERT_TRUE(relay.await_output(kRunning, kDeadline)) << relay.output();
  const auto found = desktop_libraries(mapped_libraries(relay.pid()));
  const auto has = [&](const char* part) {
    return std::any_of(found.begin(), found.end(), [&](const std::string& file) {
      return file.find(part) != std::string::npos;
    });
  };
  EXPECT_TRUE(has("pacenet_desktop_gtk.so"));
  EXPECT_TRUE(has("libgtk-3"));
  EXPECT_EQ(relay.output().find("Running headless"), std::string::npos) << relay.output();
  stop_relay(relay);
#endif
}

}  // namespace
}  // namespace pacenet::test
