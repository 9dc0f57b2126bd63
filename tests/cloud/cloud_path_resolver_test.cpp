// Where the cloud file transfers keep their files: stored setting before start property before
// the default, relative paths from the base directory, and the report.

#include "cloud/cloud_path_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/store_backend.h"

namespace pacenet::cloud {
namespace {

using ::testing::HasSubstr;

class CloudPathResolverTest : public ::testing::Test {
 protected:
  CloudPathResolverTest()
      : db_(test::StoreBackend::kSqlite), pool_(db_.open()), settings_(*pool_) {}

  // The order of these members matters: the pool is opened from the database and the settings use
  // the pool, so they are built in this order and destroyed in reverse.
  test::BackendDatabase db_;
  std::shared_ptr<app::DataSource> pool_;
  app::StoredSettings settings_;
};

TEST_F(CloudPathResolverTest, TheStoredSettingWinsThenTheStartPropertyThenTheDefault) {
  const std::filesystem::path base = db_.dir();
  // Both resolvers share the stored settings and are built before any is stored, so the later
  // checks also show that the setting is read on each call and not at construction.
  CloudPathResolver with_property(settings_, {{"cloud.files.dir", "from-properties"}}, base);
  CloudPathResolver without(settings_, {{"other.key", "x"}}, base);
  using Source = CloudPathResolver::Source;

  EXPECT_EQ(without.source(), Source::kDefault);
  EXPECT_EQ(without.resolve_path(), base / "cloud-files");
  EXPECT_EQ(with_property.source(), Source::kStartProperty);
  EXPECT_EQ(with_property.resolve_path(), base / "from-properties");
  EXPECT_THAT(with_property.describe(), HasSubstr("start property cloud.files.dir"));

  settings_.set(CloudPathResolver::kStoredKey, "  ");  // blank: as if not set
  EXPECT_EQ(with_property.source(), Source::kStartProperty);
  settings_.set(CloudPathResolver::kStoredKey, "/srv/relay/files/");
  EXPECT_EQ(with_property.source(), Source::kStoredSetting);
  EXPECT_EQ(with_property.resolve_path(), std::filesystem::path("/srv/relay/files/"));
  EXPECT_EQ(with_property.describe(),
            "Cloud files directory: /srv/relay/files/ (from stored setting cloud.files.dir)");
  // A relative setting starts at the base directory and is then normalized: with a base of /x/y,
  // "../shared/files" gives /x/shared/files.
  settings_.set(CloudPathResolver::kStoredKey, "../shared/files");
  EXPECT_EQ(without.resolve_path(), (base / "../shared/files").lexically_normal());

  EXPECT_EQ(without.stored_value(), "../shared/files");
  EXPECT_EQ(with_property.property_value(), "from-properties");
  EXPECT_FALSE(without.property_value());
  EXPECT_EQ(without.base_dir(), base);
  EXPECT_EQ(without.default_name(), "cloud-files");
}

TEST_F(CloudPathResolverTest, EnsureDirectoryMakesItForTheOwnerOnly) {
  CloudPathResolver resolver(settings_, {{"cloud.files.dir", "a/b"}}, db_.dir());
  // Neither a nor a/b is set up by the test, so the missing parent has to be created as well.
  const auto dir = resolver.ensure_directory();
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask leaves just the permission bits: 0700 gives the owner full access and group and
  // others none.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A second call finds the directory in place and returns the same path without failing.
  EXPECT_EQ(resolver.ensure_directory(), dir);
}

}  // namespace
}  // namespace pacenet::cloud
