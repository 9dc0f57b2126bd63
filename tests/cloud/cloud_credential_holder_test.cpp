// The stored cloud credential on both database back-ends: what a replace stores and a load reads,
// one row however often it is replaced, readers that always see one whole credential, and the
// current credential in memory.

#include "cloud/cloud_credential_holder.h"

#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/credential_store.h"
#include "core/stored_settings.h"
#include "support/store_backend.h"

namespace pacenet::cloud {
namespace {

using test::StoreBackend;

// Runs every test once for each database back-end. The members are destroyed in reverse order, so
// the holder goes before the pool it refers to, and the pool before its database; keep that order
// when adding fields.
class CloudCredentialHolderTest : public testing::TestWithParam<StoreBackend> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<test::BackendDatabase>(GetParam());
    // A skip here keeps the test body from running, so no test meets the null holder_.
    if (!db_->available()) GTEST_SKIP() << db_->skip_reason();
    pool_ = db_->open();
    holder_ = std::make_unique<CloudCredentialHolder>(*pool_, clock_);
  }

  // Derives the fields from the user name, so that parts of two credentials can be told apart: ben
  // gives sealed-ben, acc-ben and "ben display".
  static CloudCredential credential_of(const std::string& user) {
    CloudCredential credential;
    credential.user_name = user;
    credential.mode = CloudLoginMode::kRemembered;
    credential.token = "sealed-" + user;
    credential.account_id = "acc-" + user;
    credential.display_name = user + " display";
    credential.email = user + "@example.org";
    credential.organisation = "org";
    credential.team = "team";
    credential.country = "NO";
    return credential;
  }

  std::int64_t rows() {
    auto connection = pool_->borrow();
    std::int64_t count = 0;
    connection.session() << "SELECT COUNT(*) FROM cloud_credential",
        Poco::Data::Keywords::into(count), Poco::Data::Keywords::now;
    return count;
  }

  runtime::ManualClock clock_;
  std::unique_ptr<test::BackendDatabase> db_;
  std::shared_ptr<app::DataSource> pool_;
  std::unique_ptr<CloudCredentialHolder> holder_;
};

TEST_P(CloudCredentialHolderTest, AReplaceIsReadBackWholeAndLeavesOneRow) {
  EXPECT_FALSE(holder_->load());
  EXPECT_FALSE(holder_->current());
  // replace() returns the credential as stored, with the creation time filled in from the clock;
  // the argument carries none.
  const CloudCredential first = holder_->replace(credential_of("anna"));
  EXPECT_EQ(first.created_utc_ms, clock_.now_utc_ms());
  EXPECT_EQ(holder_->load(), first);
  // Five seconds pass so that a replace which kept the first creation time would be noticed.
  clock_.advance(std::chrono::milliseconds(5'000));
  CloudCredential second = credential_of("ben");
  second.mode = CloudLoginMode::kSession;
  second.team.clear();
  const CloudCredential stored = holder_->replace(second);
  EXPECT_EQ(holder_->load(), stored);
  EXPECT_EQ(stored.created_utc_ms, clock_.now_utc_ms());
  EXPECT_EQ(rows(), 1);
  // The row the upload worker reads is the same credential.
  EXPECT_EQ(app::CredentialStore(*pool_).get()->token, "sealed-ben");
}

TEST_P(CloudCredentialHolderTest, TheCurrentCredentialIsReadOnceAndClearedInMemoryOnly) {
  holder_->replace(credential_of("anna"));
  // A second holder on the same pool starts with nothing in memory, so its current() has to read
  // the database.
  CloudCredentialHolder fresh(*pool_, clock_);
  EXPECT_EQ(fresh.current()->user_name, "anna");
  EXPECT_TRUE(fresh.has_credential());
  fresh.clear_current();
  // After the clearing, current() must not read the row again, although the row is still there.
  EXPECT_FALSE(fresh.current());
  EXPECT_FALSE(fresh.has_credential());
  EXPECT_TRUE(fresh.load()) << "the stored credential stays";
}

TEST_P(CloudCredentialHolderTest, ADamagedProfileStillGivesTheUserAndToken) {
  holder_->replace(credential_of("anna"));
  // The profile is kept as JSON under a settings key, apart from the user and token, so damage to
  // it costs only the profile texts.
  app::StoredSettings(*pool_).set(CloudCredentialHolder::kProfileKey, "{not json");
  const auto loaded = holder_->load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->user_name, "anna");
  EXPECT_EQ(loaded->token, "sealed-anna");
  EXPECT_EQ(loaded->display_name, "");
}

TEST_P(CloudCredentialHolderTest, ReadersNeverSeeNoneOrAMixDuringReplaces) {
  holder_->replace(credential_of("anna"));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  auto reader = std::async(std::launch::async, [&] {
    while (!done) {
      const auto loaded = holder_->load();
      ++reads;
      // A failed ASSERT leaves only this lambda. The reader then stops counting, and the writer
      // ends at its upper bound.
      ASSERT_TRUE(loaded) << "no credential between two replaces";
      // The name and the profile are stored apart, so a load that fell between two replaces would
      // pair one user with the other's texts.
      EXPECT_EQ(loaded->display_name, loaded->user_name + " display");
      EXPECT_EQ(loaded->account_id, "acc-" + loaded->user_name);
    }
  });
  // Makes at least 20 replaces, then goes on until the reader has loaded 20 times, so that the two
  // really overlap. The bound of 2,000 ends the loop if the reader is stuck or has given up.
  for (int i = 0; i < 20 || (reads < 20 && i < 2'000); ++i) {
    holder_->replace(credential_of(i % 2 == 0 ? "ben" : "anna"));
  }
  // Must come before get(), which would otherwise wait for a reader that never ends.
  done = true;
  reader.get();
  EXPECT_EQ(rows(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudCredentialHolderTest,
                         testing::ValuesIn(test::kStoreBackends), test::store_backend_name);

}  // namespace
}  // namespace pacenet::cloud
