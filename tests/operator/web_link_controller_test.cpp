/*
 * Posts link commands over HTTP as a logged-in operator and checks the status and body for a
 * reply, a bad field, a time-out, too many pending commands and a record that is not stored. Each
 * test starts with a fresh bed, login and CSRF token, which the command helper sends along. Reply
 * time-outs run on a manual clock, so a test with a silent device must first see the request
 * waiting on that clock and then advance it.
 */
#include "operator/web_link_controller.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "web_link_test_bed.h"
#include "web_test_client.h"

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;

class WebLinkControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    bed_.start();
    client_ = std::make_unique<test::WebTestClient>(bed_.launcher().port());
    // A failed login ends the test here, before the token is read and the body runs.
    ASSERT_EQ(client_->login("operator", test::kOperatorPassword).status, 302);
    token_ = client_->csrf("/link");
  }

  // The target picks the form of the answer: the default path gives JSON, /link/command an HTML
  // page.
  test::WebResponse command(const std::string& name, const std::string& id,
                            const std::string& target = "/api/link/command") {
    return client_->post_form(target, {{"command", name}, {"id", id}, {"_csrf", token_}});
  }

  // Declared before bed_, which is built with it, so that it also outlives the bed.
  runtime::ManualClock reply_clock_;
  test::WebLinkTestBed bed_{reply_clock_};
  std::unique_ptr<test::WebTestClient> client_;
  std::string token_;
};

TEST_F(WebLinkControllerTest, ACommandWaitsForTheDevicesReplyAndShowsIt) {
  bed_.rig().stored(500);
  const test::WebResponse r = command("fetch_record", "500");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto json = nlohmann::json::parse(r.body);
  EXPECT_TRUE(json["ok"]);
  EXPECT_EQ(json["reply"]["record_id"], 500);
  EXPECT_GT(json["reply"]["queue_entry_id"], 0);
  EXPECT_EQ(json["reply"]["record"]["rowKey"], 500);

  // The page form renders the same reply without JavaScript.
  const test::WebResponse page = command("fetch_record", "500", "/link/command");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"reply-ok\""), std::string::npos);
  EXPECT_NE(page.body.find("&quot;rowKey&quot;: 500"), std::string::npos);
}

// Without JavaScript a bad field comes back as the form, with the reason next to the field and
// what was typed kept; a script gets the field's name in the JSON.
TEST_F(WebLinkControllerTest, ABadFieldIsShownNextToItsField) {
  const test::WebResponse page = command("fetch_counted", "9x", "/link/command");
  EXPECT_EQ(page.status, 400);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("id=\"command-id\" value=\"9x\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("aria-invalid=\"true\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<span class=\"field-error\" id=\"id-error\" data-field=\"id\">field "
                           "id must be a whole number"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("value=\"fetch_counted\" selected"), std::string::npos)
      << "the chosen command stays chosen";
  const auto json = nlohmann::json::parse(command("fetch_record", "9x").body);
  EXPECT_EQ(json["status"], 400);
  EXPECT_EQ(json["field"], "id");
}

TEST_F(WebLinkControllerTest, ANoReplyWithinTheTimeOutIsShownAsATimeOut) {
  bed_.rig().stored(501);
  bed_.set_answering(false);
  // The request blocks until a reply or the time-out, so it needs its own thread while this one
  // moves the clock. Advancing before it waits could use up the step before its deadline is set,
  // and get() would then hang.
  auto pending = std::async(std::launch::async, [this] { return command("fetch_record", "501"); });
  ASSERT_TRUE(reply_clock_.await_waiters(1, 10s));
  reply_clock_.advance(test::web_test_settings().link_reply_timeout);
  const test::WebResponse r = pending.get();
  EXPECT_EQ(r.status, 504) << r.body;
  const auto json = nlohmann::json::parse(r.body);
  EXPECT_FALSE(json["ok"]);
  EXPECT_TRUE(json["timed_out"]);
  EXPECT_NE(json["error"].get<std::string>().find("TIMEOUT"), std::string::npos);
}

TEST_F(WebLinkControllerTest, CommandsBeyondThePendingLimitAreRefusedAtOnce) {
  bed_.rig().stored(502);
  bed_.set_answering(false);
  const std::size_t limit = test::web_test_settings().link_max_pending;
  std::vector<std::future<test::WebResponse>> waiting;
  for (std::size_t i = 0; i < limit; ++i) {
    waiting.push_back(
        std::async(std::launch::async, [this] { return command("fetch_record", "502"); }));
  }
  // All slots must be taken before the extra command goes out; otherwise it could get one and
  // block this thread.
  ASSERT_TRUE(reply_clock_.await_waiters(limit, 10s));
  const test::WebResponse refused = command("fetch_record", "502");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(client_->get("/api/status").status, 200);  // the rest of the interface still answers
  reply_clock_.advance(test::web_test_settings().link_reply_timeout);
  for (auto& w : waiting) EXPECT_EQ(w.get().status, 504);
  bed_.set_answering(true);
  // Shows that timed-out commands give their slots back.
  EXPECT_EQ(command("fetch_record", "502").status, 200);
}

TEST_F(WebLinkControllerTest, ARecordThatIsNotStoredFailsWithTheReason) {
  // The device answers here and the clock never moves, so this 502 is a reported failure, distinct
  // from the 504 of a time-out.
  const test::WebResponse r = command("fetch_record", "404404");
  EXPECT_EQ(r.status, 502) << r.body;
  EXPECT_NE(r.body.find("NOT_STORED"), std::string::npos);
}

}  // namespace
}  // namespace pacenet::ops
