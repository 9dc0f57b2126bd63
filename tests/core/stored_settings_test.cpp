/*
 * Checks StoredSettings and CredentialStore on a real database of every listed backend. Both work
 * on the fixture's pool and take their time from its manual clock, so a saved stamp can be
 * compared exactly and moves only when a test advances it.
 */
#include "core/stored_settings.h"

#include <gtest/gtest.h>

#include "core/credential_store.h"
#include "support/store_backend.h"

namespace pacenet::app {
namespace {

using test::BackendDatabase;
using test::StoreBackend;

class StoredSettingsTest : public testing::TestWithParam<StoreBackend> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<BackendDatabase>(GetParam());
    if (!db_->available()) GTEST_SKIP() << db_->skip_reason();
    pool_ = db_->open(clock_);
  }

  // Declared first and so destroyed last, because the pool and the stores are handed this clock.
  runtime::ManualClock clock_;
  std::unique_ptr<BackendDatabase> db_;
  std::shared_ptr<DataSource> pool_;
};

TEST_P(StoredSettingsTest, AbsentKeysReadAsNoneOfEveryKind) {
  StoredSettings settings(*pool_, clock_);
  EXPECT_EQ(settings.get("missing"), std::nullopt);
  EXPECT_EQ(settings.get_bool("missing"), std::nullopt);
  EXPECT_EQ(settings.get_int("missing"), std::nullopt);
  // remove() reports whether there was a row to delete.
  EXPECT_FALSE(settings.remove("missing"));
}

TEST_P(StoredSettingsTest, TypedValuesRoundTripAndASetReplaces) {
  StoredSettings settings(*pool_, clock_);
  settings.set_bool("link.enabled", false);
  EXPECT_EQ(settings.get_bool("link.enabled"), false);
  settings.set_bool("link.enabled", true);
  EXPECT_EQ(settings.get_bool("link.enabled"), true);
  // Lies below the 32-bit minimum of -2'147'483'648, so a narrower column or conversion on the way
  // would change it.
  settings.set_int("cloud.upload.page.size", -9'000'000'000LL);
  EXPECT_EQ(settings.get_int("cloud.upload.page.size"), -9'000'000'000LL);
  // The quotes and the question mark would upset a statement that had the value pasted into its
  // text; ü takes more than one byte in UTF-8.
  settings.set("name", "Zürich 'quoted' ?");
  EXPECT_EQ(settings.get("name"), "Zürich 'quoted' ?");
  EXPECT_TRUE(settings.remove("name"));
  EXPECT_EQ(settings.get("name"), std::nullopt);
}

TEST_P(StoredSettingsTest, AValueOfTheWrongKindThrowsNamingTheKey) {
  StoredSettings settings(*pool_, clock_);
  // Says which typed reads accept the text; a read that does not must throw, unlike the nullopt of
  // an absent key.
  struct Case {
    std::string text;
    bool is_bool;
    bool is_int;
  };
  // Booleans are matched in lower case, so "TRUE" fails, and "1" is a number only. "12x" fails for
  // its trailing letter, and the 20 digits of the last case exceed the 64-bit maximum of
  // 9223372036854775807.
  for (const Case& c : std::vector<Case>{{"true", true, false},
                                         {"TRUE", false, false},
                                         {"1", false, true},
                                         {"12x", false, false},
                                         {"", false, false},
                                         {"99999999999999999999", false, false}}) {
    SCOPED_TRACE(c.text);
    settings.set("k", c.text);
    if (c.is_bool) {
      EXPECT_TRUE(settings.get_bool("k").has_value());
    } else {
      EXPECT_THROW(settings.get_bool("k"), StoredSettingError);
    }
    if (c.is_int) {
      EXPECT_TRUE(settings.get_int("k").has_value());
    } else {
      EXPECT_THROW(settings.get_int("k"), StoredSettingError);
    }
  }
}

TEST_P(StoredSettingsTest, SeedGivesTheFirstValueOnly) {
  StoredSettings settings(*pool_, clock_);
  EXPECT_TRUE(settings.seed("cloud.login.required", "true"));
  settings.set("cloud.login.required", "false");  // an operator's change
  // seed() returns whether it stored its value. Here the key exists, so it returns false and the
  // "false" set before stays.
  EXPECT_FALSE(settings.seed("cloud.login.required", "true"));
  EXPECT_EQ(settings.get_bool("cloud.login.required"), false);
}

TEST_P(StoredSettingsTest, TheCredentialIsOneRecordStampedWhenSaved) {
  CredentialStore credentials(*pool_, clock_);
  EXPECT_EQ(credentials.get(), std::nullopt);
  // The 0 passed as the stamp is ignored: save() puts in the clock's time and returns the record
  // as stored.
  const StoredCredential saved = credentials.save({"ops", "token-1", 0});
  EXPECT_EQ(saved.updated_utc_ms, clock_.now_utc_ms());
  EXPECT_EQ(credentials.get(), saved);

  clock_.advance(std::chrono::milliseconds(1'000));
  // A different user still replaces the first record, since the store holds one credential and not
  // one per user.
  const StoredCredential replaced = credentials.save({"other", "token-2", 0});
  EXPECT_EQ(credentials.get(), replaced);
  EXPECT_EQ(replaced.updated_utc_ms, saved.updated_utc_ms + 1'000);

  credentials.clear();
  EXPECT_EQ(credentials.get(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoredSettingsTest, testing::ValuesIn(test::kStoreBackends),
                         test::store_backend_name);

}  // namespace
}  // namespace pacenet::app
