/*
 * Runs the web server on loopback and checks it from the outside: start and stop, login sessions
 * and CSRF tokens, roles, refusal of malformed or oversized requests, static files, and the JSON
 * and HTML views of records, queue and log. Tests call the fixture's start() first, which brings
 * the server up and makes a client that keeps its cookie, so a login carries over to later
 * requests. The tests of a failing or repeated start build launchers of their own. Requests that a
 * client library would not send go out as raw bytes through raw_exchange().
 */
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cloud/cloud_queue_service.h"
#include "cloud/timing_store_service.h"
#include "core/app_config.h"
#include "core/log_buffer.h"
#include "operator/log_text.h"
#include "operator/relay_status_monitor.h"
#include "operator/web_server_launcher.h"
#include "support/captured_log.h"
#include "support/store_backend.h"
#include "support/temp_dir.h"
#include "web_test_client.h"

namespace pacenet::ops {
namespace {

using test::WebResponse;
using test::WebTestClient;

// Accounts and nothing else: no store, queue or link. The operator's role name can be replaced to
// make the accounts invalid.
WebServerParts users_only(const std::string& operator_role = "OPERATOR") {
  WebServerParts parts;
  parts.credentials = test::web_test_users(operator_role);
  return parts;
}

// Nothing runs until a test calls start(), so a test can first prepare the parts and settings it
// needs.
class WebServerTest : public testing::Test {
 protected:
  void start(WebServerParts parts = {}, WebServerSettings settings = test::web_test_settings()) {
    // Parts without accounts get the test users, so a test that only cares about a store or a log
    // buffer can still log in.
    if (!parts.credentials) parts.credentials = test::web_test_users();
    launcher_ = std::make_unique<WebServerLauncher>(settings, std::move(parts));
    launcher_->start();
    // The client comes after the start because it needs the port on which the server really
    // listens.
    client_ = std::make_unique<WebTestClient>(launcher_->port());
  }

  WebTestClient& client() { return *client_; }

  std::unique_ptr<WebServerLauncher> launcher_;
  std::unique_ptr<WebTestClient> client_;
};

TEST_F(WebServerTest, StopBeforeStartAndASecondStopDoNothing) {
  WebServerLauncher launcher(test::web_test_settings(), users_only());
  // Nothing has been started yet; this stop must neither fail nor spoil the start that follows.
  launcher.stop();
  EXPECT_FALSE(launcher.running());
  launcher.start();
  EXPECT_TRUE(launcher.running());
  EXPECT_GT(launcher.port(), 0);
  EXPECT_EQ(launcher.address(), "http://127.0.0.1:" + std::to_string(launcher.port()) + "/");
  launcher.stop();
  launcher.stop();
  EXPECT_FALSE(launcher.running());
  // The port is known only while the server runs, and goes back to 0 with the stop.
  EXPECT_EQ(launcher.port(), 0);
}

TEST_F(WebServerTest, ATakenPortFailsTheStartWithTheBindError) {
  // Port 0 lets the system pick a free port. The socket holds it until the test ends, so the
  // launcher's bind to the same address and port has to fail.
  Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
  WebServerSettings settings = test::web_test_settings();
  settings.port = taken.address().port();
  settings.bind_address = "127.0.0.1";
  WebServerLauncher launcher(settings, users_only());
  try {
    launcher.start();
    FAIL() << "started on a taken port";
  } catch (const WebServerException& e) {
    // The message carries the launcher's fixed text, while cause() carries the reason the system
    // gave for the failed bind.
    EXPECT_NE(std::string(e.what()).find(WebServerLauncher::kFailure), std::string::npos);
    EXPECT_NE(e.cause().find("in use"), std::string::npos) << e.cause();
  }
  EXPECT_FALSE(launcher.running());
  // A stop after a failed start has nothing to end and must simply return.
  launcher.stop();
}

TEST_F(WebServerTest, ABadRoleOrMissingTemplatesRefuseTheStart) {
  struct Case {
    std::string role;
    std::string web_dir;
    std::string message_part;
  };
  const std::string web = test::web_test_settings().web_dir.string();
  // Each row spoils one thing: the first two have a good directory and a bad role, the last a good
  // role and a directory without templates. The message part shows that the start was refused for
  // that reason and not for another.
  const std::vector<Case> cases{
      {"ROLE_OPERATOR", web, "prefix ROLE_: ROLE_OPERATOR"},
      {"ADMIN", web, "unknown role ADMIN"},
      {"OPERATOR", "/nonexistent/web", "templates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + " " + c.web_dir);
    WebServerSettings settings = test::web_test_settings();
    settings.web_dir = c.web_dir;
    WebServerLauncher launcher(settings, users_only(c.role));
    try {
      launcher.start();
      ADD_FAILURE() << "started";
    } catch (const WebServerException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_FALSE(launcher.running());
  }
}

// A page without a session goes to the login; a script that asks for JSON gets 401 with a
// JSON body it can read, whatever the method.
TEST_F(WebServerTest, UrlRulesSendAnonymousPagesToTheLoginAndAnswerJsonWith401) {
  start();
  struct Case {
    std::string method;
    std::string target;
    std::string accept;
    int status;
    std::string location;
  };
  // Under /api/ the path decides alone: /api/queue answers 401 even to a client that asks for
  // HTML. Elsewhere the Accept header decides, so /logs redirects a browser but gives 401 to a
  // script. An unknown page redirects as well and gives no 404, so an anonymous visitor does not
  // learn which pages exist.
  const std::vector<Case> cases{
      {"GET", "/", "", 302, "/login"},
      {"GET", "/logs", "text/html,application/xhtml+xml", 302, "/login"},
      {"GET", "/link", "", 302, "/login"},
      {"GET", "/no/such/page", "", 302, "/login"},
      {"GET", "/api/status", "", 401, ""},
      {"GET", "/api/records?size=5", "*/*", 401, ""},
      {"GET", "/api/queue", "text/html", 401, ""},
      {"POST", "/api/link/command", "", 401, ""},
      {"GET", "/logs", "application/json", 401, ""},
      {"GET", "/login", "", 200, ""},
      {"GET", "/static/relay.css", "", 200, ""},
      {"GET", "/static/vendor/stomp.umd.min.js", "", 200, ""},
      {"HEAD", "/static/relay.css", "", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.accept);
    // A new client for each row keeps the session cookie of one row out of the next.
    WebTestClient anonymous(launcher_->port());
    std::map<std::string, std::string> headers;
    if (!c.accept.empty()) headers["Accept"] = c.accept;
    const WebResponse r = anonymous.send(c.method, c.target, "", "", headers);
    EXPECT_EQ(r.status, c.status);
    // An empty location in the row also checks that no redirect is sent.
    EXPECT_EQ(r.header("Location"), c.location);
    if (c.status == 401) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      EXPECT_EQ(body.value("status", 0), 401) << r.body;
      EXPECT_EQ(body.value("error", ""), "login required") << r.body;
    }
  }
}

TEST_F(WebServerTest, LoginRenewsTheSessionAndLogoutEndsAccess) {
  start();
  const WebResponse page = client().get("/login");
  ASSERT_EQ(page.status, 200);
  ASSERT_EQ(page.cookies.size(), 1u);
  EXPECT_NE(page.cookies[0].find("HttpOnly"), std::string::npos);
  EXPECT_NE(page.cookies[0].find("SameSite=Strict"), std::string::npos);
  // Kept to show further down that the login replaces this id.
  const std::string anonymous_id = client().cookie();
  const std::string token = WebTestClient::csrf_of(page.body);
  ASSERT_FALSE(token.empty());

  // A wrong password also answers 302; only the Location tells it from a success.
  const WebResponse wrong = client().post_form(
      "/login", {{"username", "operator"}, {"password", "nope"}, {"_csrf", token}});
  EXPECT_EQ(wrong.status, 302);
  EXPECT_EQ(wrong.header("Location"), "/login?error");
  EXPECT_EQ(client().get("/api/status").status, 401);

  // The same token is sent a second time: a failed login leaves the anonymous session and its
  // token in force, so the user can simply try again.
  const WebResponse right = client().post_form(
      "/login",
      {{"username", "operator"}, {"password", test::kOperatorPassword}, {"_csrf", token}});
  EXPECT_EQ(right.status, 302);
  EXPECT_EQ(right.header("Location"), "/");
  // Without a new id, someone who had planted a known id in the browser beforehand would share the
  // session once the user logs in.
  EXPECT_NE(client().cookie(), anonymous_id);

  const WebResponse status = client().get("/api/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.header("Content-Type"), "application/json");
  // No status monitor was passed to the server, and the endpoint still answers, with a placeholder
  // for the version.
  EXPECT_EQ(nlohmann::json::parse(status.body)["version"], "unknown");

  // The id from before the login is worth nothing.
  WebTestClient planted(launcher_->port());
  planted.set_cookie(anonymous_id);
  EXPECT_EQ(planted.get("/api/status").status, 401);

  // Fetched again because the login has renewed the session; the logout needs the token that
  // belongs to the new one.
  const std::string session_token = client().csrf("/");
  const std::string logged_in_id = client().cookie();
  const WebResponse out = client().post_form("/logout", {{"_csrf", session_token}});
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.header("Location"), "/login?logout");
  const WebResponse after = client().get("/");
  EXPECT_EQ(after.status, 302);
  EXPECT_EQ(after.header("Location"), "/login");
  client().set_cookie(logged_in_id);  // a kept copy of the cookie is dead too
  EXPECT_EQ(client().get("/api/status").status, 401);
}

TEST_F(WebServerTest, LoginReturnsToThePageThatAskedForIt) {
  start();
  // The refused page is remembered for this client's session. The login below uses the same
  // client, so it leads to /logs and not to the start page.
  EXPECT_EQ(client().get("/logs").header("Location"), "/login");
  const WebResponse in = client().login("viewer", test::kViewerPassword);
  EXPECT_EQ(in.header("Location"), "/logs");
  EXPECT_EQ(client().get("/logs").status, 200);
}

TEST_F(WebServerTest, StateChangingRequestsNeedTheSessionsCsrfToken) {
  start();
  // Even the login form is refused without the token of its page.
  WebTestClient fresh(launcher_->port());
  // The password is right, so the 403 comes from the missing token alone. Without this check a
  // foreign site could log a browser in to an account of its own choosing.
  EXPECT_EQ(
      fresh.post_form("/login", {{"username", "operator"}, {"password", test::kOperatorPassword}})
          .status,
      403);

  ASSERT_EQ(client().login("operator", test::kOperatorPassword).status, 302);
  const std::string token = client().csrf("/link");
  ASSERT_FALSE(token.empty());
  struct Case {
    std::string name;
    std::map<std::string, std::string> fields;
    std::map<std::string, std::string> headers;
    int status;
  };
  const std::map<std::string, std::string> command{{"command", "fetch_record"}, {"id", "7"}};
  // The fields are taken by value, so adding the token leaves the shared command map without one
  // for the rows that need it so.
  auto with = [&](std::map<std::string, std::string> f, const std::string& t) {
    f["_csrf"] = t;
    return f;
  };
  // A 502 means success here: the request got past the token check and failed only at the link.
  // The wrong token has the right length and the short one is a true beginning of the real token,
  // so neither length nor a matching start is enough. The token may come as a form field or as a
  // header.
  const std::vector<Case> cases{
      {"missing", command, {}, 403},
      {"wrong", with(command, std::string(token.size(), 'a')), {}, 403},
      {"short", with(command, token.substr(0, 10)), {}, 403},
      {"form field", with(command, token), {}, 502},  // no link in this test: refused by the link
      {"header", command, {{"X-CSRF-Token", token}}, 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WebResponse r = client().post_form("/api/link/command", c.fields, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
  }
  // A logout without the token leaves the user logged in.
  EXPECT_EQ(client().post_form("/logout", {}).status, 403);
  EXPECT_EQ(client().get("/api/status").status, 200);
}

TEST_F(WebServerTest, LinkCommandsNeedTheOperatorRole) {
  start();
  ASSERT_EQ(client().login("viewer", test::kViewerPassword).status, 302);
  // Taken from the start page, since /link is closed to a viewer. With a valid token, the 403 for
  // the command below is due to the role.
  const std::string token = client().csrf("/");
  // The viewer gets a page that says why, in the site's layout, with a way back.
  const WebResponse page = client().get("/link");
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("viewer (VIEWER) may not use this page"), std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<a href=\"/\" id=\"error-back\">"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("id=\"logout\""), std::string::npos) << "the layout, still logged in";
  const WebResponse api = client().post_form(
      "/api/link/command", {{"command", "fetch_record"}, {"id", "1"}, {"_csrf", token}});
  EXPECT_EQ(api.status, 403);
  EXPECT_EQ(nlohmann::json::parse(api.body, nullptr, false).value("status", 0), 403) << api.body;
  // Being refused one page does not end the session.
  EXPECT_EQ(client().get("/api/status").status, 200);
  // The start page does not even offer the link page to a viewer.
  EXPECT_EQ(client().get("/").body.find("href=\"/link\""), std::string::npos);
}

TEST_F(WebServerTest, BadParametersAreRefusedWithTheirReason) {
  start();
  ASSERT_EQ(client().login("operator", test::kOperatorPassword).status, 302);
  const std::string token = client().csrf("/");
  struct Case {
    std::string target;
    std::map<std::string, std::string> form;  // empty: GET
    int status;
    std::string part;
  };
  // The part has to appear in the error text, so each row checks the reason as well as the status.
  // The id 9x must be refused as a whole and not read as 9, and a limit of 0 is refused like one
  // that is no number. The last row posts to an address that only answers reads.
  const std::vector<Case> cases{
      {"/api/logs?limit=abc", {}, 400, "limit"},
      {"/api/logs?limit=0", {}, 400, "limit"},
      {"/api/queue?status=LOST", {}, 400, "unknown queue status"},
      {"/api/link/command", {{"command", "format_disk"}, {"id", "1"}}, 400, "unknown link command"},
      {"/api/link/command", {{"command", "fetch_record"}}, 400, "id is required"},
      {"/api/link/command", {{"command", "fetch_record"}, {"id", "9x"}}, 400, "id"},
      {"/api/status", {{"x", "y"}}, 405, "method"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto form = c.form;
    WebResponse r;
    if (form.empty()) {
      r = client().get(c.target);
    } else {
      // The token is added to the forms so that a refusal concerns the parameters; without it they
      // would all end in 403.
      form["_csrf"] = token;
      r = client().post_form(c.target, form);
    }
    EXPECT_EQ(r.status, c.status);
    // Asked under /api/: the reason as JSON.
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    // value() throws on something that is not a JSON object, so a body that cannot be parsed has
    // to stop the test here, with its text shown.
    ASSERT_FALSE(body.is_discarded()) << r.body;
    EXPECT_EQ(body.value("status", 0), c.status);
    EXPECT_NE(body.value("error", "").find(c.part), std::string::npos) << r.body;
  }
  // A page that does not exist is a page, with a way back.
  const WebResponse missing = client().get("/no/such/page");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(missing.body.find("id=\"error-back\">"), std::string::npos) << missing.body;
}

// Raw bytes on a socket: for what a well-behaved client library would not send. A server that
// closes with unread bytes resets the connection, which may take its answer along: then the
// answer is empty.
std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
  Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
  socket.setReceiveTimeout(Poco::Timespan(10, 0));
  try {
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    // Closing the sending side tells the server that no further request follows. It then closes
    // after its answer, and the loop below ends without waiting for a kept-alive connection to run
    // out.
    socket.shutdownSend();
  } catch (const Poco::Exception&) {
    // The server refused before reading everything; its answer may still be there.
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    int n = 0;
    try {
      n = socket.receiveBytes(buffer, sizeof buffer);
    } catch (const Poco::Exception&) {
      break;  // reset by the server after its answer
    }
    // 0 means that the server has closed in good order and the answer is complete.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

TEST_F(WebServerTest, OversizedHeadersAndBodiesAreRefused) {
  start();
  ASSERT_EQ(client().login("operator", test::kOperatorPassword).status, 302);
  const std::string cookie = client().cookie();
  const std::string token = client().csrf("/");
  std::string many_headers;
  for (int i = 0; i < 200; ++i) many_headers += "X-H" + std::to_string(i) + ": v\r\n";
  // One byte over the limit, the smallest body that has to be refused.
  const std::string big_body(test::web_test_settings().max_body_bytes + 1, 'a');
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
    bool may_reset;  // refused while the header is read: POCO closes without reading the rest
  };
  // The 20'000 byte value exceeds the 16 KiB (16'384 bytes) of the head check and gets 431; the
  // 10'000 byte one fits the head but is too long for a single header and gets 400. The declared
  // body is never sent and carries no token, so its 413 shows that the size is checked from the
  // header, before the token. A chunked body declares no length, so the server has to count while
  // reading.
  const std::vector<Case> cases{
      // A head longer than the server looks at (16 KiB) is refused before any thread reads it.
      {"long header value",
       "GET /login HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20'000, 'v') + "\r\n\r\n",
       "HTTP/1.1 431", true},
      {"long header value within the head",
       "GET /login HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(10'000, 'v') + "\r\n\r\n",
       "HTTP/1.1 400", true},
      {"long header name",
       "GET /login HTTP/1.1\r\nHost: x\r\n" + std::string(1'000, 'n') + ": v\r\n\r\n",
       "HTTP/1.1 400", true},
      {"too many headers", "GET /login HTTP/1.1\r\nHost: x\r\n" + many_headers + "\r\n",
       "HTTP/1.1 400", true},
      {"declared body too large",
       "POST /api/link/command HTTP/1.1\r\nHost: x\r\nCookie: relay_session=" + cookie +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
           "99999999\r\n\r\n",
       "HTTP/1.1 413", false},
      {"chunked body too large",
       "POST /api/link/command HTTP/1.1\r\nHost: x\r\nCookie: relay_session=" + cookie +
           "\r\nX-CSRF-Token: " + token + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             // The size line of a chunk is in hexadecimal; a body of 65'537 bytes, for instance,
             // would be announced as 10001.
             std::ostringstream hex;
             hex << std::hex << big_body.size();
             return hex.str();
           }() +
           "\r\n" + big_body + "\r\n0\r\n\r\n",
       "HTTP/1.1 413", false},
      {"bad percent escape", "GET /static/%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = raw_exchange(launcher_->port(), c.request);
    // A missing answer is accepted only for the rows in which a reset may have taken it along. In
    // the others an empty answer fails the comparison below.
    if (answer.empty() && c.may_reset) continue;
    EXPECT_EQ(answer.substr(0, c.status_line.size()), c.status_line) << answer.substr(0, 200);
  }
  // The server still serves.
  EXPECT_EQ(client().get("/api/status").status, 200);
}

TEST_F(WebServerTest, StaticFilesCannotBeReachedOutsideTheirDirectory) {
  test::TempDir dir;
  // The server refuses to start without templates, so the temporary web directory needs a copy of
  // them.
  std::filesystem::copy(test::web_test_settings().web_dir / "templates", dir.path() / "templates");
  std::filesystem::create_directories(dir.path() / "static" / "sub");
  std::ofstream(dir.path() / "static" / "sub" / "ok.txt") << "fine";
  std::ofstream(dir.path() / "static" / ".hidden") << "hidden";
  std::ofstream(dir.path() / "secret.txt") << "SECRET";
  // The name of this link lies inside the static directory and its target outside. A check of the
  // path's text alone would let it through.
  std::filesystem::create_symlink(dir.path() / "secret.txt", dir.path() / "static" / "link.txt");
  WebServerSettings settings = test::web_test_settings();
  settings.web_dir = dir.path();
  start({}, settings);

  // Shows that the directory is really being served; without this, the refusals below could just
  // as well come from a wrong setup.
  EXPECT_EQ(client().get("/static/sub/ok.txt").body, "fine");
  // The same climb out of the directory is tried with plain dots, with escaped dots, with escaped
  // slashes and with backslashes. The other rows try a hidden file, the symbolic link, an absolute
  // path, an escaped NUL, a name longer than common file systems allow, and directories in place
  // of files.
  const std::vector<std::string> hostile{
      "/static/../secret.txt",
      "/static/%2e%2e/secret.txt",
      "/static/sub/../../secret.txt",
      "/static/sub/%2e%2e%2f%2e%2e%2fsecret.txt",
      "/static/..%2fsecret.txt",
      "/static/.hidden",
      "/static/link.txt",
      "/static//etc/passwd",
      "/static/sub\\..\\..\\secret.txt",
      "/static/%00secret.txt",
      "/static/" + std::string(2'000, 'a'),
      "/static/sub",
      "/static/",
  };
  for (const std::string& target : hostile) {
    SCOPED_TRACE(target);
    // Sent as raw bytes because a client library may tidy up the dots before sending. No login is
    // needed, as /static is open, so a refusal here is not just the redirect to the login.
    const std::string answer =
        raw_exchange(launcher_->port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(answer.rfind("HTTP/1.1 404", 0) == 0 || answer.rfind("HTTP/1.1 400", 0) == 0)
        << answer.substr(0, 100);
    // The file's content is in capitals, so an error page that repeats the requested path with
    // secret.txt in it does not count as a leak.
    EXPECT_EQ(answer.find("SECRET"), std::string::npos);
    EXPECT_EQ(answer.find("hidden"), std::string::npos);
  }
}

TEST_F(WebServerTest, RecordsAndQueueArePagedAsJson) {
  test::BackendDatabase db(test::StoreBackend::kSqlite);
  auto data_source = db.open();
  cloud::TimingStoreService store(*data_source);
  cloud::CloudQueueService queue(*data_source);
  for (std::int64_t id = 1; id <= 5; ++id) {
    app::StoredRecord record;
    // The ids run 10, 20, up to 50. The gaps keep an id from being mistaken for a position or a
    // count in the checks below.
    record.record_id = id * 10;
    record.created_utc_ms = 1'700'000'000'000 + id;
    // The name contains markup on purpose: the JSON has to hand it out unchanged, while the page
    // has to escape it.
    record.body = R"({"name":"<b>runner )" + std::to_string(id) + R"(</b>"})";
    store.save(record);
    queue.save(app::CloudQueueEntity::record(record, record.record_id, record.created_utc_ms));
  }
  RelayStatusSources sources;
  sources.queue = &queue;
  sources.store = &store;
  sources.data_source = data_source.get();
  RelayStatusMonitor monitor(sources);
  WebServerParts parts;
  parts.status = &monitor;
  parts.data_source = data_source.get();
  parts.store = &store;
  parts.queue = &queue;
  start(parts);
  ASSERT_EQ(client().login("viewer", test::kViewerPassword).status, 302);

  auto json = [&](const std::string& target) {
    const WebResponse r = client().get(target);
    EXPECT_EQ(r.status, 200) << target;
    return nlohmann::json::parse(r.body);
  };
  // Records come newest first: 50 and 40 fill the page, and next_before is the last id shown, 40,
  // to be sent back as before.
  const auto first = json("/api/records?size=2");
  EXPECT_EQ(first["total"], 5);
  ASSERT_EQ(first["items"].size(), 2u);
  EXPECT_EQ(first["items"][0]["record_id"], 50);
  EXPECT_EQ(first["items"][0]["body"]["name"], "<b>runner 5</b>");
  EXPECT_EQ(first["next_before"], 40);
  // before excludes its own id, so before=20 leaves only record 10. No older one follows, hence a
  // next_before of null.
  const auto last = json("/api/records?size=2&before=20");
  ASSERT_EQ(last["items"].size(), 1u);
  EXPECT_EQ(last["items"][0]["record_id"], 10);
  EXPECT_TRUE(last["next_before"].is_null());

  // Queue pages count from 0. Five entries at two a page make three pages, and page 1 starts with
  // the third entry, which is record 30.
  const auto page = json("/api/queue?page=1&size=2&status=NEW");
  EXPECT_EQ(page["total"], 5);
  EXPECT_EQ(page["pages"], 3);
  ASSERT_EQ(page["items"].size(), 2u);
  EXPECT_EQ(page["items"][0]["reference"], "30");
  EXPECT_EQ(page["items"][0]["status"], "NEW");
  // A status without entries gives an empty result and not an error; nothing in this test uploads
  // the queued rows.
  EXPECT_EQ(json("/api/queue?status=SENT")["total"], 0);

  // The status page shows the same without JavaScript, with stored texts escaped.
  const WebResponse status = client().get("/");
  EXPECT_NE(status.body.find("id=\"record-count\">5<"), std::string::npos);
  EXPECT_NE(status.body.find("&lt;b&gt;runner 5"), std::string::npos);
  EXPECT_EQ(status.body.find("<b>runner"), std::string::npos);
}

TEST_F(WebServerTest, TheLogPageAndEndpointShowTheBuffersEvents) {
  Poco::AutoPtr<app::LogBuffer> buffer(new app::LogBuffer(10));
  // The events go straight into the buffer, which is not attached to a logger, so the server's own
  // log lines cannot shift their numbers 1 to 3. The buffer has room for 10, so none is dropped.
  for (int i = 1; i <= 3; ++i) {
    buffer->log(Poco::Message("timing.link", "event <" + std::to_string(i) + ">",
                              Poco::Message::PRIO_WARNING));
  }
  WebServerParts parts;
  parts.log_buffer = buffer;
  start(parts);
  ASSERT_EQ(client().login("viewer", test::kViewerPassword).status, 302);
  // after excludes the given number, so after=1 leaves events 2 and 3.
  const auto events = nlohmann::json::parse(client().get("/api/logs?after=1").body)["events"];
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["text"], "event <2>");
  EXPECT_EQ(events[0]["priority"], "warning");
  const std::string page = client().get("/logs").body;
  EXPECT_NE(page.find("event &lt;3&gt;"), std::string::npos);
  // The page carries the number of the last event it shows, the kind of number that the endpoint
  // takes as after.
  EXPECT_NE(page.find("data-last=\"3\""), std::string::npos);
}

TEST_F(WebServerTest, StopCutsOffAnIdleKeptAliveConnection) {
  start();
  Poco::Net::StreamSocket idle(Poco::Net::SocketAddress("127.0.0.1", launcher_->port()));
  const std::string request = "GET /login HTTP/1.1\r\nHost: x\r\n\r\n";
  idle.sendBytes(request.data(), static_cast<int>(request.size()));
  char buffer[256];
  // Receiving part of the answer proves that the server has taken this connection on. An HTTP/1.1
  // connection stays open by default, so from here it is idle and not closed.
  ASSERT_GT(idle.receiveBytes(buffer, sizeof buffer), 0);
  launcher_->stop();  // returns although the connection stays open on the client's side
  EXPECT_FALSE(launcher_->running());
  Poco::Net::StreamSocket refused;
  // The launcher's own port is 0 after the stop, so the old port is taken from the client, which
  // still remembers it.
  EXPECT_THROW(refused.connect(Poco::Net::SocketAddress("127.0.0.1", client().port())),
               Poco::Exception);
}

TEST(LogTextTest, ControlCharactersAreEscapedAndLongValuesCut) {
  // The limit counts bytes of the value, and the dots come on top: abcdef cut to 4 gives abcd... .
  // In the last row, 3 bytes would end after the first half of a two-byte character, so the cut
  // moves back to 2. A backslash is doubled so that a typed backslash and n cannot be confused
  // with an escaped line end.
  const struct {
    std::string value;
    std::size_t max;
    std::string logged;
  } cases[] = {
      {"alice", 64, "alice"},
      {"a\nb\rc\td", 64, "a\\nb\\rc\\td"},
      {"esc\x1b[2J\x7f", 64, "esc\\x1b[2J\\x7f"},
      {"back\\slash", 64, "back\\\\slash"},
      {"abcdef", 4, "abcd..."},
      {"ab\xc3\xa9", 3, "ab..."},  // not inside the two bytes of one character
  };
  for (const auto& c : cases) EXPECT_EQ(log_text(c.value, c.max), c.logged) << c.value;
}

// A user name with a line end in it must not write a second, forged log line.
TEST_F(WebServerTest, ALoginNameCannotForgeALogLine) {
  start();
  test::CapturedLog log("ops.web.security");
  const std::string forged = "mallory\nops.web.security: web user 'operator' logged in";
  // A failed login redirects as well, so the status says nothing about the outcome; the captured
  // warning does.
  EXPECT_EQ(client().login(forged, "guess").status, 302);
  const auto failed = log.texts(Poco::Message::PRIO_WARNING, "web login failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].find('\n'), std::string::npos) << failed[0];
  // The source text \\n stands for a backslash followed by the letter n: the line end has to be
  // logged visibly, with the rest of the name still on the same line.
  EXPECT_NE(failed[0].find("mallory\\nops.web.security"), std::string::npos) << failed[0];
}

}  // namespace
}  // namespace pacenet::ops
