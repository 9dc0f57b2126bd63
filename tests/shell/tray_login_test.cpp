// The tray's cloud login, with a small desktop of our own that stands in for the window system and
// the real login keeper, authentication client and credential store against the fake cloud: the
// menu offers the login only where a dialog can be shown, the dialog's login goes through the
// keeper off the desktop's thread and its outcome comes back to the dialog, the password reaches
// no log, a stop leaves the dialog alone, and the tray's line says why it is not logged in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>

#include "cloud/cloud_auth_client.h"
#include "cloud/cloud_login_keeper.h"
#include "cloud/cloud_status_client.h"
#include "cloud/cloud_upload_status.h"
#include "cloud/http_test_bed.h"
#include "fake_cloud/fake_cloud_api.h"
#include "operator/relay_status_monitor.h"
#include "runtime/event_bus.h"
#include "runtime/scheduled_executor.h"
#include "shell/headless_desktop.h"
#include "shell/tray_icon_controller.h"
#include "shell/tray_status_task.h"

namespace pacenet::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kDeadline = 10s;
constexpr const char* kPassword = "pw-of-anna-never-logged";
constexpr const char* kWrongPassword = "a-wrong-pw-never-logged";

// A graphical desktop without a window system: it keeps the login dialogs asked for and the
// outcomes told to them, to be waited for.
class DialogDesktop final : public Desktop {
 public:
  struct Outcome {
    bool ok;
    std::string message;
  };

  bool graphical() const override { return true; }
  void show_splash() override {}
  void set_splash_status(const std::string&) override {}
  void close_splash() override {}
  void show_already_running(const std::string&) override {}
  void show_startup_error(const std::string&, const std::string&) override {}
  void show_tray(const std::string&, std::vector<TrayMenuItem> menu) override {
    std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
  }
  void set_tray_status(const std::string&) override {}
  void stop() override {}

  bool show_login_dialog(LoginDialogRequest request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
    return true;
  }
  void finish_login_dialog(bool ok, const std::string& message) override {
    std::lock_guard lock(mutex_);
    outcomes_.push_back({ok, message});
    changed_.notify_all();
  }

  // Runs the menu entry `label` as a click would; false when there is none.
  bool click(const std::string& label) {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      for (const auto& item : menu_) {
        if (item.label == label) action = item.action;
      }
    }
    if (!action) return false;
    action();
    return true;
  }
  // The last dialog asked for, once there are `count`.
  std::optional<LoginDialogRequest> await_request(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kDeadline, [&] { return requests_.size() >= count; })) {
      return std::nullopt;
    }
    return requests_.back();
  }
  // The last outcome, once there are `count`.
  std::optional<Outcome> await_outcome(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kDeadline, [&] { return outcomes_.size() >= count; })) {
      return std::nullopt;
    }
    return outcomes_.back();
  }
  std::size_t outcome_count() {
    std::lock_guard lock(mutex_);
    return outcomes_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TrayMenuItem> menu_;            // guarded by mutex_
  std::vector<LoginDialogRequest> requests_;  // guarded by mutex_
  std::vector<Outcome> outcomes_;             // guarded by mutex_
};

std::vector<std::string> labels(const std::vector<TrayMenuItem>& menu) {
  std::vector<std::string> result;
  for (const auto& item : menu) result.push_back(item.label);
  return result;
}

class TrayLoginTest : public cloud::HttpTestBed {
 protected:
  TrayLoginTest()
      : log_({"app.tray", "app.desktop", "cloud.login", "cloud.auth", "cloud.http"},
             Poco::Message::PRIO_TRACE) {
    api().add_account("anna", kPassword, "token-of-anna");
    api().set_status({{"service", {{"state", "OK"}}},
                      {"account", {{"state", "ACTIVE"}}},
                      {"uploads", {{"state", "RECEIVING"}}}});
    auth_ = std::make_unique<cloud::CloudAuthClient>(http(), credentials_, encryptor_);
    // No configured account: the dialog is the only way to log in.
    keeper_ = std::make_shared<cloud::CloudLoginKeeper>(*auth_, credentials_, encryptor_,
                                                        cloud::CloudLoginKeeperSettings{});
  }

  TrayLogin login() {
    TrayLogin login;
    login.log_in = [this](const std::string& user, const std::string& password) {
      {
        std::lock_guard lock(threads_mutex_);
        login_threads_.push_back(std::this_thread::get_id());
      }
      keeper_->log_in(user, password);
    };
    login.problem = [this] { return keeper_->problem(); };
    login.user = [] { return std::string("anna"); };
    return login;
  }

  // What the operator typed, handed over from a thread of its own as the event thread would;
  // true when the hand-over returned within the deadline.
  bool submit(const LoginDialogRequest& request, const std::string& password) {
    auto handed = std::async(std::launch::async, [&] {
      {
        std::lock_guard lock(threads_mutex_);
        hand_over_threads_.push_back(std::this_thread::get_id());
      }
      request.on_submit("anna", password);
    });
    return handed.wait_for(kDeadline) == std::future_status::ready;
  }

  bool logged(const std::string& text) const {
    for (const auto& line : log_.texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  cloud::LogRecorder log_;
  runtime::EventBus bus_{runtime::EventBus::Options::default_setup("app-test")};
  runtime::ScheduledExecutor executor_{"tray-login", 1};
  std::unique_ptr<cloud::CloudAuthClient> auth_;
  std::shared_ptr<cloud::CloudLoginKeeper> keeper_;
  std::mutex threads_mutex_;
  std::vector<std::thread::id> login_threads_;      // guarded by threads_mutex_
  std::vector<std::thread::id> hand_over_threads_;  // guarded by threads_mutex_
};

TEST_F(TrayLoginTest, TheMenuOffersTheLoginOnlyWhereADialogCanBeShown) {
  std::ostringstream err;
  HeadlessDesktop headless(err);
  DialogDesktop graphical;
  struct Case {
    const char* name;
    Desktop& desktop;
    bool offered;
    runtime::ScheduledExecutor* executor;
    bool expected;
  };
  const std::vector<Case> cases{
      {"headless", headless, true, &executor_, false},
      {"graphical, no login offered", graphical, false, &executor_, false},
      {"graphical, no executor to log in on", graphical, true, nullptr, false},
      {"graphical with a login", graphical, true, &executor_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrayIconController tray(c.desktop, bus_, nullptr, nullptr, c.executor);
    if (c.offered) tray.offer_login(login());
    if (c.expected) {
      EXPECT_THAT(labels(tray.menu(false)),
                  ElementsAre(TrayIconController::kLoginLabel, TrayIconController::kExitLabel));
    } else {
      EXPECT_THAT(labels(tray.menu(false)), ElementsAre(TrayIconController::kExitLabel));
    }
  }
}

TEST_F(TrayLoginTest, TheDialogsLoginGoesThroughTheKeeperAndItsOutcomeComesBack) {
  int logins_seen = 0;
  std::mutex seen_mutex;
  keeper_->start(std::shared_ptr<runtime::ScheduledExecutor>(&executor_, [](auto*) {}), [&] {
    std::lock_guard lock(seen_mutex);
    ++logins_seen;
  });
  DialogDesktop desktop;
  TrayIconController tray(desktop, bus_, nullptr, nullptr, &executor_);
  tray.offer_login(login());
  tray.show(false);

  ASSERT_TRUE(desktop.click(TrayIconController::kLoginLabel));
  auto request = desktop.await_request(1);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->title, TrayIconController::kLoginTitle);
  EXPECT_EQ(request->user, "anna");
  EXPECT_EQ(request->note, "Not logged in: no login");

  // A refused login: the service's reason in the dialog, still no login.
  ASSERT_TRUE(submit(*request, kWrongPassword));
  auto refused = desktop.await_outcome(1);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_THAT(refused->message, HasSubstr("Unknown user or wrong password"));
  EXPECT_EQ(keeper_->problem(), std::optional<std::string>("no login"));

  // The right password: the dialog closes, the keeper has a usable login and tells of it.
  ASSERT_TRUE(submit(*request, kPassword));
  auto accepted = desktop.await_outcome(2);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->ok) << accepted->message;
  EXPECT_EQ(keeper_->problem(), std::nullopt);
  const auto credential = credentials_.current();
  ASSERT_TRUE(credential);
  EXPECT_EQ(credential->user_name, "anna");
  EXPECT_EQ(encryptor_.decrypt(credential->token), "token-of-anna");
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(logins_seen, 1);
  }

  // The service saw the two forms as typed; the log saw neither password.
  std::vector<std::string> passwords;
  for (const auto& r : cloud_.http_requests()) {
    for (const auto& [name, value] : tools::parse_form(r.body)) {
      if (name == cloud::CloudAuthClient::kPasswordField) passwords.push_back(value);
    }
  }
  EXPECT_THAT(passwords, ElementsAre(kWrongPassword, kPassword));
  EXPECT_FALSE(logged(kPassword));
  EXPECT_FALSE(logged(kWrongPassword));
  EXPECT_TRUE(logged("anna"));

  // Each login ran on the executor, not on the thread that handed it over.
  std::lock_guard lock(threads_mutex_);
  ASSERT_EQ(login_threads_.size(), 2u);
  ASSERT_EQ(hand_over_threads_.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NE(login_threads_[i], hand_over_threads_[i]);
  keeper_->stop();
  tray.stop();
}

TEST_F(TrayLoginTest, TheHandOverDoesNotWaitForTheServiceAndAStopLeavesTheDialogAlone) {
  DialogDesktop desktop;
  TrayIconController tray(desktop, bus_, nullptr, nullptr, &executor_);
  tray.offer_login(login());
  tray.show(false);
  ASSERT_TRUE(tray.open_login_dialog());
  auto request = desktop.await_request(1);
  ASSERT_TRUE(request);

  // The service holds its answer: the hand-over returns all the same.
  cloud::Gate gate;
  cloud_.set_http_handler([&](const tools::RecordedRequest&) {
    gate.pass();
    return tools::HttpReply{200, {{"Content-Type", "application/json"}}, R"({"token":"held"})"};
  });
  ASSERT_TRUE(submit(*request, kPassword));
  ASSERT_TRUE(gate.await_waiting(1));  // the login is under way
  EXPECT_EQ(desktop.outcome_count(), 0u);

  // Stopped while the login waits: it ends, but tells the dialog nothing.
  tray.stop();
  EXPECT_FALSE(tray.open_login_dialog());
  gate.open();
  executor_.shutdown();  // the login's run has ended once this returns
  EXPECT_EQ(desktop.outcome_count(), 0u);
  EXPECT_EQ(keeper_->problem(), std::nullopt);
  EXPECT_EQ(encryptor_.decrypt(credentials_.current()->token), "held");
}

TEST_F(TrayLoginTest, TheTrayLineSaysWhyItIsNotLoggedInUntilALoginWorks) {
  cloud::CloudStatusClient status_client(http());
  cloud::CloudUploadStatus uploads;
  uploads.set_notice("not logged in: no login");  // as the upload worker says it while rows wait
  ops::RelayStatusSources sources;
  sources.upload_status = &uploads;
  sources.clock = &clock_;
  const ops::RelayStatusMonitor monitor(sources);
  struct Case {
    const char* name;
    const ops::RelayStatusMonitor* monitor;
  };
  for (const Case& c :
       {Case{"the service's answer only", nullptr}, Case{"after the relay's own view", &monitor}}) {
    SCOPED_TRACE(c.name);
    credentials_.clear_current();
    TrayStatusTask task(status_client, credentials_, {}, clock_);
    task.show_links_from(c.monitor);
    task.show_login_from([this] { return keeper_->problem(); });
    const std::size_t requests = cloud_.http_requests().size();

    const std::string before = task.run_once();
    EXPECT_EQ(before.rfind("Cloud: not logged in: no login", 0), 0u) << before;
    // Once, with its reason: the relay's view does not say it again without one.
    EXPECT_THAT(before, Not(HasSubstr("Login not logged in"))) << before;
    EXPECT_EQ(cloud_.http_requests().size(), requests);  // nothing asked without a login

    keeper_->log_in("anna", kPassword);
    uploads.set_notice("");  // the upload worker's next pass, with a usable login
    const std::string after = task.run_once();
    EXPECT_THAT(after, Not(HasSubstr("not logged in"))) << after;
    EXPECT_THAT(after, HasSubstr("Cloud: OK · account ACTIVE · uploads RECEIVING")) << after;
  }
}

}  // namespace
}  // namespace pacenet::app
