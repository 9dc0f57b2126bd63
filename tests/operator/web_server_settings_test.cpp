/*
 * Checks how web server settings and login accounts are read from key and value pairs: the
 * defaults, the error for a bad value, the access rule that a path falls under, and the accounts
 * file written when no users are configured. No server is started; the functions are called
 * directly, with a temporary directory for that file.
 */
#include "operator/web_server_settings.h"

#include <gtest/gtest.h>

#include <set>

#include "core/app_config.h"
#include "operator/web_security_config.h"
#include "support/temp_dir.h"

namespace pacenet::ops {
namespace {

TEST(WebServerSettingsTest, DefaultsListenOnLoopbackAndEveryKeyIsDocumented) {
  const WebServerSettings s = WebServerSettings::from_settings({});
  EXPECT_EQ(s.bind_address, "127.0.0.1");
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(s.link_reply_timeout.count(), 40'000);
  EXPECT_EQ(s.push_period.count(), 1'000);
  EXPECT_EQ(s.stop_timeout.count(), 3'000);
  std::set<std::string> keys;
  for (const auto& doc : WebServerSettings::documented_keys()) keys.insert(doc.key);
  // This list is kept by hand: a new key is checked for documentation only once its constant is
  // added here.
  for (const char* key :
       {WebServerSettings::kPort, WebServerSettings::kBindAddress, WebServerSettings::kReplyTimeout,
        WebServerSettings::kPushPeriod, WebServerSettings::kUsers, WebServerSettings::kWebDir}) {
    EXPECT_EQ(keys.count(key), 1u) << key;
  }
}

TEST(WebServerSettingsTest, ReadsGoodValuesAndNamesTheKeyOfABadOne) {
  const WebServerSettings s =
      WebServerSettings::from_settings({{"web.port", "9090"},
                                        {"web.bind.address", "0.0.0.0"},
                                        {"web.link.reply.timeout.ms", "500"},
                                        {"web.push.period.ms", "250"},
                                        {"web.dir", "/opt/relay/web"}});
  EXPECT_EQ(s.port, 9090);
  EXPECT_EQ(s.bind_address, "0.0.0.0");
  EXPECT_EQ(s.link_reply_timeout.count(), 500);
  EXPECT_EQ(s.push_period.count(), 250);
  EXPECT_EQ(s.web_dir, "/opt/relay/web");

  // Port 65536 is one above the largest there is. Empty values are refused and do not fall back to
  // the default, and 1e6 is refused because it is not written as a plain whole number.
  const std::vector<std::pair<std::string, std::string>> bad{
      {"web.port", "65536"},         {"web.port", "eighty"},
      {"web.bind.address", ""},      {"web.threads", "1"},
      {"web.max.body.bytes", "1e6"}, {"web.push.period.ms", "-5"},
      {"web.session.idle.ms", ""},   {"web.push.max.connections", "8"},  // not below web.threads
  };
  for (const auto& [key, value] : bad) {
    SCOPED_TRACE(key + "=" + value);
    try {
      // Only one key is given and the rest take their defaults, so the error can only come from
      // this value.
      WebServerSettings::from_settings({{key, value}});
      ADD_FAILURE() << "accepted";
    } catch (const app::AppConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

TEST(WebSecurityConfigTest, RulesMatchByExactPathOrPrefixAndTheFirstMatchDecides) {
  struct Case {
    std::string path;
    WebAccess access;
  };
  // /login matches exactly, so /login/x falls through to the rule for everything else. /static and
  // /link match as prefixes, but only up to a slash: /static/a/b.js is open while /staticx needs a
  // login.
  const std::vector<Case> cases{
      {"/login", WebAccess::kPermitAll},         {"/login/x", WebAccess::kAuthenticated},
      {"/static", WebAccess::kPermitAll},        {"/static/a/b.js", WebAccess::kPermitAll},
      {"/staticx", WebAccess::kAuthenticated},   {"/link", WebAccess::kRole},
      {"/link/command", WebAccess::kRole},       {"/api/link/command", WebAccess::kRole},
      {"/api/linkx", WebAccess::kAuthenticated}, {"/", WebAccess::kAuthenticated},
      {"/push", WebAccess::kAuthenticated},
  };
  test::TempDir dir;
  // Accounts are written as name:ROLE:password and separated by commas.
  const WebSecurityConfig config(WebSecurityConfig::load_credentials(
      {{"web.users", "op:OPERATOR:pw1,view:VIEWER:pw2"}}, dir.path(), 1'000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(config.rule_for(c.path).access, c.access);
  }
  EXPECT_EQ(config.authenticate("op", "pw1"), (WebPrincipal{"op", "OPERATOR"}));
  // The password exists but belongs to the other account.
  EXPECT_EQ(config.authenticate("op", "pw2"), std::nullopt);
  EXPECT_EQ(WebSecurityConfig::authority_of("VIEWER"), "ROLE_VIEWER");
  // The prefix is added by this function, so a role that already carries it is refused and not
  // turned into ROLE_ROLE_VIEWER.
  EXPECT_THROW(WebSecurityConfig::authority_of("ROLE_VIEWER"), std::invalid_argument);
}

TEST(WebSecurityConfigTest, WithoutConfiguredUsersTwoAreGeneratedIntoAPrivateFile) {
  test::TempDir dir;
  const auto credentials = WebSecurityConfig::load_credentials({}, dir.path(), 1'000);
  const WebSecurityConfig config(credentials);
  ASSERT_TRUE(credentials->generated_file());
  EXPECT_EQ(*credentials->generated_file(), dir.path() / "web-users.properties");
  const auto mode = std::filesystem::status(*credentials->generated_file()).permissions();
  // The comparison covers the permission bits of owner, group and others, so the mode has to be
  // exactly 0600; one extra read bit for the group fails it.
  EXPECT_EQ(mode & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto accounts = credentials->accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].role, "OPERATOR");
  EXPECT_EQ(accounts[1].role, "VIEWER");
}

}  // namespace
}  // namespace pacenet::ops
