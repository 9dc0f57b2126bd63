/*
 * Checks how singletons are built on demand, found by name or type, and released. Factories
 * receive the container and fetch their dependencies through get(), so asking for one object can
 * build others first. The first test follows a complete life from registration through start to
 * close, and the second goes through a table of lookups and registrations that must fail with a
 * telling message.
 */
#include "runtime/container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pacenet::runtime {
namespace {

struct Settings {
  std::string link_host = "127.0.0.1";
};

// Records its destruction so that the release order can be checked.
struct Service {
  Service(std::shared_ptr<Settings> settings, std::vector<std::string>& destroyed, std::string name)
      : settings(std::move(settings)), destroyed(destroyed), name(std::move(name)) {}
  // destroyed is a reference, so the vector has to outlive each Service, including those the
  // container still holds when it is closed.
  ~Service() { destroyed.push_back(name); }
  std::shared_ptr<Settings> settings;
  std::vector<std::string>& destroyed;
  std::string name;
};

TEST(ContainerTest, BuildsSingletonsOnceWithTheirDependenciesAndReleasesNewestFirst) {
  std::vector<std::string> destroyed;
  int settings_built = 0;
  {
    Container container;
    // Registered before its dependency: get() builds the dependency first.
    container.add<Service>("linkService", [&](Container& c) {
      // A lookup without a name works by type, and succeeds here because just one Settings is
      // registered.
      return std::make_shared<Service>(c.get<Settings>(), destroyed, "linkService");
    });
    container.add<Settings>("settings", [&](Container&) {
      ++settings_built;
      return std::make_shared<Settings>();
    });
    container.add<Service>("uploadService", [&](Container& c) {
      return std::make_shared<Service>(c.get<Settings>("settings"), destroyed, "uploadService");
    });
    container.start();

    // Both services asked for Settings, yet its factory ran a single time.
    EXPECT_EQ(settings_built, 1);
    EXPECT_EQ(container.get<Service>("linkService"), container.get<Service>("linkService"));
    EXPECT_EQ(container.get<Service>("linkService")->settings, container.get<Settings>());
    EXPECT_EQ(container.names(),
              (std::vector<std::string>{"linkService", "settings", "uploadService"}));

    container.close();
    // The temporaries returned by get() are gone by now, so close() drops the last references.
    // linkService was built first, so uploadService goes before it.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"uploadService", "linkService"}));
    EXPECT_THROW(container.get<Settings>(), ContainerError);
    container.close();  // idempotent
  }
  // The container's destructor ran after an explicit close(); a count still at 2 shows that no
  // service was released twice.
  EXPECT_EQ(destroyed.size(), 2u);
}

TEST(ContainerTest, LookupFailuresSayWhatIsWrong) {
  Container container;
  container.add_instance("settings", std::make_shared<Settings>());
  container.add_instance("busA", std::make_shared<int>(1));
  // A second int makes a lookup by that type alone ambiguous, and the message must list both
  // names.
  container.add_instance("busB", std::make_shared<int>(2));
  // This factory asks for the very object it is building, which has to end in an error and not in
  // endless recursion.
  container.add<double>("selfish", [](Container& c) { return c.get<double>("selfish"); });
  // Returning a null pointer is legal C++ but counts as a failed build.
  container.add<long>("empty", [](Container&) { return std::shared_ptr<long>(); });
  container.add<float>("broken", [](Container&) -> std::shared_ptr<float> {
    throw std::runtime_error("port in use");
  });

  // type_error tells which of the two exception types is expected, and message_part is a fragment
  // that its text must contain.
  struct Case {
    std::function<void()> lookup;
    std::string message_part;
    bool type_error;
  };
  const std::vector<Case> cases = {
      {[&] { container.get<int>("settings"); },
       "'settings' is a pacenet::runtime::(anonymous namespace)::Settings, not a int", true},
      {[&] { container.get<int>(); }, "several singletons are a int ('busA', 'busB')", false},
      {[&] { container.get<char>(); }, "no singleton is a char", false},
      {[&] { container.get<int>("missing"); }, "no singleton named 'missing'", false},
      {[&] { container.get<double>(); }, "'selfish' depends on itself", false},
      {[&] { container.get<long>(); }, "factory of singleton 'empty' gave nothing", false},
      {[&] { container.get<float>(); }, "building singleton 'broken' failed: port in use", false},
      {[&] { container.add_instance("settings", std::make_shared<Settings>()); },
       "named 'settings' is registered already", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message_part);
    try {
      c.lookup();
      ADD_FAILURE() << "no exception";
    } catch (const ContainerTypeError& e) {
      // The flag is checked in both handlers, so the right text in the wrong exception type still
      // fails.
      EXPECT_TRUE(c.type_error);
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    } catch (const ContainerError& e) {
      EXPECT_FALSE(c.type_error);
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
  // A failed build can be retried, and does not poison the others.
  EXPECT_NE(container.get<Settings>("settings"), nullptr);
}

}  // namespace
}  // namespace pacenet::runtime
