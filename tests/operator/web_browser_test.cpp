// Headless Chromium, driven through chromedriver's WebDriver HTTP interface, against the web
// interface in front of a real link command service and the fake timing device: login, the
// status page going live over the push, a link command answered by the device, logout. A
// screenshot of the reply lands in <build dir>/artifacts/.

#include <Poco/Base64Decoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "web_link_test_bed.h"

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kDriver = "/usr/bin/chromedriver";
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

std::filesystem::path artifacts_dir() {
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  return exe.parent_path() / "artifacts";
}

std::uint16_t free_port() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  return socket.address().port();
}

// One chromedriver process and one browser session on it.
class WebDriver {
 public:
  WebDriver(const std::filesystem::path& profile)
      : port_(free_port()),
        process_(Poco::Process::launch(kDriver, {"--port=" + std::to_string(port_), "--silent"})) {
    // chromedriver tells nothing when it listens; try its status until it answers.
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      try {
        if (call("GET", "/status")["value"]["ready"] == true) break;
      } catch (const std::exception&) {
      }
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("chromedriver not up");
      std::this_thread::sleep_for(50ms);  // an outside process: there is nothing to wait on
    }
    const json capabilities{
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            {"goog:chromeOptions",
             {{"binary", kChromium},
              {"args",
               {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1280,1100", "--no-first-run",
                "--user-data-dir=" + profile.string()}}}}}}}}};
    const json created = call("POST", "/session", capabilities);
    session_ = created["value"]["sessionId"].get<std::string>();
    // Element look-ups wait up to 20 s for the element to appear.
    call("POST", path("/timeouts"), {{"implicit", 20'000}, {"pageLoad", 60'000}});
  }

  ~WebDriver() {
    try {
      if (!session_.empty()) call("DELETE", path(""));
    } catch (...) {
    }
    try {
      Poco::Process::kill(process_);
      process_.wait();
    } catch (...) {
    }
  }

  void go(const std::string& url) { call("POST", path("/url"), {{"url", url}}); }
  std::string url() { return call("GET", path("/url"))["value"]; }
  std::string find(const std::string& css) {
    return call("POST", path("/element"),
                {{"using", "css selector"}, {"value", css}})["value"][kElementKey];
  }
  void type(const std::string& css, const std::string& text) {
    const std::string element = find(css);
    call("POST", path("/element/" + element + "/clear"), json::object());
    call("POST", path("/element/" + element + "/value"), {{"text", text}});
  }
  void click(const std::string& css) {
    call("POST", path("/element/" + find(css) + "/click"), json::object());
  }
  std::string text(const std::string& css) {
    return call("GET", path("/element/" + find(css) + "/text"))["value"];
  }
  std::string attribute(const std::string& css, const std::string& name) {
    const json value = call("GET", path("/element/" + find(css) + "/attribute/" + name))["value"];
    return value.is_string() ? value.get<std::string>() : "";
  }
  // Waits until the (shown) text of `css` holds `part`, at most `timeout`.
  bool await_contains(const std::string& css, const std::string& part,
                      std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (text(css).find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);  // the browser's page: nothing to wait on from here
    }
    return false;
  }
  // Waits until the text of `css` is `expected`, at most `timeout`.
  bool await_text(const std::string& css, const std::string& expected,
                  std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (text(css) == expected) return true;
      std::this_thread::sleep_for(100ms);  // the browser's page: nothing to wait on from here
    }
    return false;
  }
  void screenshot(const std::filesystem::path& file) {
    const std::string base64 = call("GET", path("/screenshot"))["value"];
    std::istringstream in(base64);
    Poco::Base64Decoder decoder(in);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    Poco::StreamCopier::copyStream(decoder, out);
  }

 private:
  std::string path(const std::string& rest) const { return "/session/" + session_ + rest; }

  json call(const std::string& method, const std::string& target, const json& body = nullptr) {
    Poco::Net::HTTPClientSession http("127.0.0.1", port_);
    http.setTimeout(Poco::Timespan(90, 0));
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    const std::string text = body.is_null() ? "" : body.dump();
    request.setContentType("application/json");
    request.setContentLength(static_cast<int>(text.size()));
    http.sendRequest(request) << text;
    Poco::Net::HTTPResponse response;
    std::string answer;
    Poco::StreamCopier::copyToString(http.receiveResponse(response), answer);
    json parsed = json::parse(answer);
    if (response.getStatus() != 200) {
      throw std::runtime_error(method + " " + target + ": " + parsed.dump().substr(0, 400));
    }
    return parsed;
  }

  std::uint16_t port_;
  Poco::ProcessHandle process_;
  std::string session_;
};

TEST(WebBrowserTest, LoginStatusLinkCommandAndLogoutInHeadlessChromium) {
  if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed";
  if (!std::filesystem::exists(kDriver)) GTEST_SKIP() << kDriver << " is not installed";

  test::WebLinkTestBed bed(runtime::SystemClock::instance());
  bed.rig().stored(500);
  bed.start();
  const std::string base = bed.launcher().address();
  test::TempDir profile;
  WebDriver browser(profile.path());

  browser.go(base);
  EXPECT_EQ(browser.url(), base + "login");
  browser.type("#username", "operator");
  browser.type("#password", test::kOperatorPassword);
  browser.click("#login");

  // The status page shows its data and then goes live over the push.
  EXPECT_NE(browser.text("#cloud-connected"), "");
  EXPECT_EQ(browser.url(), base);
  EXPECT_TRUE(browser.await_text("#live", "(live)", 30s)) << "the push did not connect";
  EXPECT_EQ(browser.text("#record-count"), "1");

  browser.click("a[href='/link']");
  browser.type("#command-id", "500");
  browser.click("#run-command");
  EXPECT_EQ(browser.text("#reply-ok"), "The timing system answered.");
  EXPECT_NE(browser.text("#reply-text").find("\"rowKey\": 500"), std::string::npos);
  browser.screenshot(artifacts_dir() / "web-link-command-reply.png");
  EXPECT_GT(std::filesystem::file_size(artifacts_dir() / "web-link-command-reply.png"), 1'000u);

  browser.click("#logout");
  EXPECT_EQ(browser.text("#logged-out"), "You have logged out.");
  browser.go(base);
  EXPECT_EQ(browser.url(), base + "login");
}

// The cloud is down in the bed and the upload worker does not run while a row waits: the page
// says that uploads have stopped, in red, with the problem line; the link page shows its wait.
TEST(WebBrowserTest, TheStatusPageSaysUploadsStoppedAndTheLinkPageShowsItsWait) {
  if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed";
  if (!std::filesystem::exists(kDriver)) GTEST_SKIP() << kDriver << " is not installed";

  WebServerSettings settings = test::web_test_settings();
  settings.link_reply_timeout = 3s;
  test::WebLinkTestBed bed(runtime::SystemClock::instance(), settings);
  const app::StoredRecord record = bed.rig().stored(500);
  // Queued ten minutes ago and never sent.
  const std::int64_t queued = runtime::SystemClock::instance().now_utc_ms() - 600'000;
  bed.rig().queue().save(app::CloudQueueEntity::record(record, record.record_id, queued));
  bed.start();
  const std::string base = bed.launcher().address();
  test::TempDir profile;
  WebDriver browser(profile.path());
  browser.go(base);
  browser.type("#username", "operator");
  browser.type("#password", test::kOperatorPassword);
  browser.click("#login");

  const auto check_status = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(browser.text("#health-uploads").rfind("stopped", 0), 0u)
        << browser.text("#health-uploads");
    EXPECT_EQ(browser.attribute("#health-uploads", "class"), "health-down");
    EXPECT_EQ(browser.text("#health-cloud").rfind("not reachable", 0), 0u);
    const std::string problems = browser.text("#problems");
    EXPECT_NE(problems.find("Uploads stopped"), std::string::npos) << problems;
    EXPECT_NE(problems.find("1 row waits"), std::string::npos) << problems;
    EXPECT_NE(problems.find("Cloud service not reachable"), std::string::npos) << problems;
  };
  check_status("as served");
  ASSERT_TRUE(browser.await_text("#live", "(live)", 30s)) << "the push did not connect";
  check_status("as pushed");
  browser.screenshot(artifacts_dir() / "web-status-uploads-stopped.png");

  // A device that does not answer: the page waits, says so, then gives the reason.
  bed.set_answering(false);
  browser.click("a[href='/link']");
  browser.type("#command-id", "500");
  browser.click("#run-command");
  EXPECT_TRUE(browser.await_contains("#command-waiting", "s left at most", 10s));
  EXPECT_EQ(browser.attribute("#run-command", "disabled"), "true");
  EXPECT_TRUE(browser.await_contains("#reply-error", "", 20s));
  EXPECT_NE(browser.text("#reply-error"), "");
  EXPECT_EQ(browser.text("#command-waiting"), "") << "the wait is over";
  EXPECT_EQ(browser.url(), base + "link") << "all on the same page";

  bed.set_answering(true);
  browser.click("#run-command");
  EXPECT_EQ(browser.text("#reply-ok"), "The timing system answered.");
  EXPECT_NE(browser.text("#reply-text").find("\"rowKey\": 500"), std::string::npos);

  // A bad field is shown next to the field.
  browser.type("#command-id", "12x");
  browser.click("#run-command");
  EXPECT_TRUE(browser.await_contains("#id-error", "field id must be a whole number", 10s));
}

}  // namespace
}  // namespace pacenet::ops
