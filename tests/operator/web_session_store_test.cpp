#include "operator/web_session_store.h"

#include <gtest/gtest.h>

#include <set>

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;

TEST(WebSessionStoreTest, IdsAndTokensAreLongRandomAndDistinct) {
  runtime::ManualClock clock;
  WebSessionStore store({}, clock);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const WebSession s = store.create();
    EXPECT_EQ(s.id.size(), 64u);
    EXPECT_EQ(s.csrf_token.size(), 64u);
    EXPECT_TRUE(seen.insert(s.id).second);
    EXPECT_TRUE(seen.insert(s.csrf_token).second);
    EXPECT_FALSE(s.principal);
  }
}

TEST(WebSessionStoreTest, AnIdleSessionEndsAndUseKeepsOneAlive) {
  runtime::ManualClock clock;
  WebSessionStore store({.idle = 1'000ms, .max_sessions = 10}, clock);
  const WebSession used = store.create();
  const WebSession idle = store.create();
  clock.advance(600ms);
  ASSERT_TRUE(store.find(used.id));
  clock.advance(600ms);
  EXPECT_TRUE(store.find(used.id));
  EXPECT_FALSE(store.find(idle.id));
  EXPECT_FALSE(store.find("not-an-id"));
}

TEST(WebSessionStoreTest, LoginGivesANewIdAndTokenAndEndsTheOldSession) {
  runtime::ManualClock clock;
  WebSessionStore store({}, clock);
  const WebSession before = store.create();
  store.set_saved_target(before.id, "/logs");
  const WebSession after = store.login(before.id, {"operator", "OPERATOR"});
  EXPECT_NE(after.id, before.id);
  EXPECT_NE(after.csrf_token, before.csrf_token);
  EXPECT_FALSE(store.find(before.id));
  const auto found = store.find(after.id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->principal, (WebPrincipal{"operator", "OPERATOR"}));
  store.invalidate(after.id);
  EXPECT_FALSE(store.find(after.id));
  EXPECT_EQ(store.size(), 0u);
}

TEST(WebSessionStoreTest, AFullStorePushesOutTheSessionUnusedLongest) {
  runtime::ManualClock clock;
  WebSessionStore store({.idle = 60'000ms, .max_sessions = 3}, clock);
  const WebSession a = store.create();
  clock.advance(1ms);
  const WebSession b = store.create();
  clock.advance(1ms);
  const WebSession c = store.create();
  clock.advance(1ms);
  ASSERT_TRUE(store.find(a.id));  // a is now used more recently than b
  const WebSession d = store.create();
  EXPECT_EQ(store.size(), 3u);
  EXPECT_TRUE(store.find(a.id));
  EXPECT_FALSE(store.find(b.id));
  EXPECT_TRUE(store.find(c.id));
  EXPECT_TRUE(store.find(d.id));
}

TEST(WebSessionStoreTest, AFloodOfAnonymousSessionsDoesNotPushOutALoggedInOne) {
  runtime::ManualClock clock;
  WebSessionStore store({.idle = 60'000ms, .max_sessions = 3}, clock);
  const WebSession user = store.login(store.create().id, {"viewer", "VIEWER"});
  for (int i = 0; i < 20; ++i) {
    clock.advance(1ms);
    store.create();
  }
  EXPECT_EQ(store.size(), 3u);
  EXPECT_TRUE(store.find(user.id));
}

}  // namespace
}  // namespace pacenet::ops
