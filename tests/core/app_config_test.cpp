/*
 * Follows string settings on their way to a working connection pool. from_settings() takes key and
 * value pairs plus the database directory and gives an AppConfig or throws an AppConfigError;
 * data_source_settings() derives the connector, the connection string and the pool limits from it,
 * and create_data_source() opens the pool. Only the last test goes as far as opening a database,
 * so the others compare paths and strings as text.
 */
#include "core/app_config.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pacenet::app {
namespace {

TEST(AppConfigTest, DefaultsAreAnEmbeddedFileInTheDatabaseDirectoryAndBothInterfacesOn) {
  const AppConfig config = AppConfig::from_settings({}, "/var/lib/relay");
  EXPECT_TRUE(config.web_enabled);
  EXPECT_TRUE(config.console_enabled);
  EXPECT_FALSE(config.is_postgres());
  EXPECT_EQ(config.sqlite_file(), std::filesystem::path("/var/lib/relay/pacenet-relay.db"));
  const DataSourceSettings pool = config.data_source_settings();
  EXPECT_EQ(pool.connector, "SQLite");
  EXPECT_EQ(pool.connection_string, "/var/lib/relay/pacenet-relay.db");
  EXPECT_EQ(pool.max_wait.count(), 5'000);
  EXPECT_EQ(pool.max_active, 20u);
  EXPECT_EQ(pool.interceptors.size(), 1u);
}

TEST(AppConfigTest, TheAddressChoosesTheDatabase) {
  struct Case {
    std::string address;
    std::string connector;
    std::string connection_string;
  };
  // A relative SQLite file is placed in the directory given to from_settings(), so sqlite:other.db
  // with /d becomes /d/other.db, while an absolute path stays as it is. User and password are set
  // in each case but show up only in the PostgreSQL string, the apostrophe included as it stands.
  const std::vector<Case> cases{
      {"sqlite:other.db", "SQLite", "/d/other.db"},
      {"sqlite:/abs/x.db", "SQLite", "/abs/x.db"},
      {"postgresql:host=db port=5432 dbname=relay", "PostgreSQL",
       "host=db port=5432 dbname=relay user=ops password=it's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const AppConfig config = AppConfig::from_settings(
        {{"database.address", c.address}, {"database.user", "ops"}, {"database.password", "it's"}},
        "/d");
    const DataSourceSettings pool = config.data_source_settings();
    EXPECT_EQ(pool.connector, c.connector);
    EXPECT_EQ(pool.connection_string, c.connection_string);
  }
}

TEST(AppConfigTest, BadValuesAreRefusedNamingTheKey) {
  // An empty value is refused like a wrong one and does not fall back to the default. A SQLite
  // address must name a file, so a bare prefix and a trailing slash both fail.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"web.enabled", "yes"},
      {"console.enabled", ""},
      {"database.address", "mysql:x"},
      {"database.address", "sqlite:"},
      {"database.address", "sqlite:dir/"},
      {"database.busy.timeout.ms", "-1"},
      {"database.busy.timeout.ms", "5s"},
      {"database.synchronous", "SOMETIMES"},
      {"database.password", "two words"},  // the connector cannot take it
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key + "=" + value);
    // The PostgreSQL address matters to the password case: it makes the password part of a
    // key=value string, where a space ends a value.
    try {
      // The first of two equal keys counts: a bad address replaces the PostgreSQL one.
      AppConfig::from_settings({{key, value}, {"database.address", "postgresql:host=db"}}, "/d");
      ADD_FAILURE() << "accepted";
    } catch (const AppConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

TEST(AppConfigTest, CreatingTheDataSourceMakesTheDatabaseDirectory) {
  test::TempDir dir;
  const AppConfig config = AppConfig::from_settings(
      {{"web.enabled", "false"}, {"database.synchronous", "normal"}}, dir.path() / "nested" / "db");
  EXPECT_FALSE(config.web_enabled);
  auto pool = config.create_data_source();
  // Neither nested nor db existed before, so both levels had to be made.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "nested" / "db" / "pacenet-relay.db"));
  EXPECT_EQ(pool->stats().idle, 5u);
}

}  // namespace
}  // namespace pacenet::app
