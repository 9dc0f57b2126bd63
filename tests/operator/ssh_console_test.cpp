// The SSH console against the real OpenSSH client and against hostile raw connections: login,
// the console's commands over the session's pseudo-terminal, refused passwords, the idle time-out
// on a ManualClock, the exit word, the end of input, bounded connections and a clean stop.

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <vector>

#include "console_terminal.h"
#include "console_test_bed.h"
#include "core/app_config.h"
#include "operator/operator_console.h"
#include "operator/ssh_console_service.h"
#include "ssh_client.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Corr3ct:horse";
const std::string kPrompt(OperatorConsole::kPrompt);

using test::ExitWatch;

OperatorCredentials test_credentials() {
  return OperatorCredentials(OperatorCredentials::parse_users(
      "ssh.users", std::string(kUser) + ":admin:" + kPassword, PasswordHash::kMinIterations));
}

class SshConsoleTest : public test::ConsoleLinkTest {
 protected:
  SshConsoleSettings settings() {
    SshConsoleSettings s;
    s.port = 0;
    s.host_key_file = dir_.path() / "host_key";
    s.clock = &clock_;
    s.max_sessions = 4;
    return s;
  }
  SshConsoleService& start_service(SshConsoleSettings s) {
    service_ = std::make_unique<SshConsoleService>(
        s, test_credentials(),
        ConsoleContext{.link_manager = &manager_, .status = &monitor_, .app_info = &info_});
    service_->start();
    return *service_;
  }
  SshConsoleService& start_service() { return start_service(settings()); }

  std::unique_ptr<test::SshClient> login(const std::string& password = kPassword, int prompts = 1) {
    return std::make_unique<test::SshClient>(dir_.path(), service_->port(), kUser, password,
                                             prompts);
  }
  // Types a line and returns what came back up to the next prompt.
  std::string run(test::SshClient& client, const std::string& line) {
    const std::size_t from = client.size();
    client.type(line + "\r");
    const std::size_t end = client.wait_for(kPrompt, from + line.size());
    EXPECT_NE(end, std::string::npos) << line << ":\n" << client.output();
    return client.output().substr(from);
  }
  void TearDown() override {
    if (service_) service_->stop();
    ConsoleLinkTest::TearDown();
  }

  ::pacenet::test::TempDir dir_;
  runtime::ManualClock clock_;
  std::unique_ptr<SshConsoleService> service_;
};

TEST_F(SshConsoleTest, OperatorLogsInRunsStatusAndALinkCommandAndCtrlDEndsOnlyTheSession) {
  connect_link();
  auto& service = start_service();
  ExitWatch exits(service.get_event_bus());
  auto client = login();
  ASSERT_NE(client->wait_for(kPrompt), std::string::npos) << client->output();

  const std::string status = run(*client, "status");
  EXPECT_NE(status.find("Relay " + info_.get_version_text()), std::string::npos) << status;
  EXPECT_NE(status.find("device"), std::string::npos) << status;

  EXPECT_NE(run(*client, "fetch-b 31").find("fetch-b queued on device"), std::string::npos);
  EXPECT_TRUE(device_.await_received(
      [](const std::vector<tools::RelayFrame>& frames) {
        for (const auto& f : frames) {
          if (f.command_name == "fetch.b" && f.parameters.count("request.id") &&
              f.parameters.at("request.id") == "31") {
            return true;
          }
        }
        return false;
      },
      10s));

  client->type("\x04");  // Ctrl-D
  EXPECT_EQ(client->wait_exit(), 0) << client->output();
  EXPECT_TRUE(service.await_session_count(0, 10s)) << "the ended shell is forgotten";
  service.get_event_bus().shutdown();  // every event published has been handled
  EXPECT_EQ(exits.exits(), 0) << "the end of input stops nothing but the session";
}

// From SSH the exit word stops the relay for everyone only when it is confirmed: given again
// within 10 s, or as "shutdown now".
TEST_F(SshConsoleTest, TheExitWordOverSshAsksForConfirmationThenAsksTheRelayToStop) {
  auto& service = start_service();
  ExitWatch exits(service.get_event_bus());
  auto client = login();
  ASSERT_NE(client->wait_for(kPrompt), std::string::npos) << client->output();
  EXPECT_NE(run(*client, "shutdown").find("Type shutdown again within 10 s (or shutdown now)"),
            std::string::npos)
      << client->output();
  clock_.advance(11s);  // too late: it asks again
  EXPECT_NE(run(*client, "shutdown").find("Type shutdown again"), std::string::npos);
  run(*client, "version");  // another command in between: the question is void
  EXPECT_NE(run(*client, "shutdown").find("Type shutdown again"), std::string::npos);
  clock_.advance(9s);
  const std::size_t from = client->size();
  client->type("shutdown\r");
  ASSERT_TRUE(exits.await_exit(10s));
  EXPECT_NE(client->wait_for("The relay is shutting down.", from), std::string::npos);
  EXPECT_EQ(client->wait_exit(), 0);
  service.get_event_bus().shutdown();
  EXPECT_EQ(exits.exits(), 1);
}

TEST_F(SshConsoleTest, ShutdownNowNeedsNoConfirmation) {
  auto& service = start_service();
  ExitWatch exits(service.get_event_bus());
  auto client = login();
  ASSERT_NE(client->wait_for(kPrompt), std::string::npos) << client->output();
  client->type("shutdown now\r");
  ASSERT_TRUE(exits.await_exit(10s));
  EXPECT_NE(client->wait_for("The relay is shutting down."), std::string::npos);
  EXPECT_EQ(client->wait_exit(), 0);
}

// The client runs on a terminal of its own, as an operator's does: Ctrl-C, keys typed before the
// prompt and Ctrl-D travel as the terminal sends them.
TEST_F(SshConsoleTest, CtrlCDropsTheLineTypeAheadIsKeptAndCtrlDSaysGoodbye) {
  auto& service = start_service();
  ExitWatch exits(service.get_event_bus());
  test::SshClient client(dir_.path(), service.port(), kUser, kPassword, 1, "",
                         {.terminal = true, .log_level = "INFO"});
  client.type("links\r");  // before any prompt has come
  ASSERT_NE(client.wait_for("Links: none"), std::string::npos) << client.output();
  ASSERT_NE(client.wait_for(kPrompt, client.wait_for("Links: none")), std::string::npos)
      << client.output();

  std::size_t from = client.size();
  client.type("fetch-a 12");
  ASSERT_NE(client.wait_for("fetch-a 12", from), std::string::npos) << client.output();
  client.type("\x03");  // Ctrl-C
  ASSERT_NE(client.wait_for("^C", from), std::string::npos) << client.output();
  const std::string answer = run(client, "help links");
  EXPECT_NE(answer.find("links - the link sessions"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("Unknown command"), std::string::npos) << answer;

  from = client.size();
  client.type("\x04");  // Ctrl-D on an empty line
  EXPECT_EQ(client.wait_exit(), 0) << client.output();
  const std::string end = client.output().substr(from);
  EXPECT_NE(end.find("Goodbye."), std::string::npos) << end;
  EXPECT_EQ(end.find("closed by remote host"), std::string::npos) << end;
  service.get_event_bus().shutdown();
  EXPECT_EQ(exits.exits(), 0);
}

TEST_F(SshConsoleTest, WrongPasswordsAreRefusedAndTooManyDropTheConnection) {
  start_service();
  ::pacenet::test::CapturedLog log("ops.ssh");
  {
    auto client = login("wrong");
    EXPECT_EQ(client->wait_exit(), 255);
    EXPECT_NE(client->output().find("Permission denied"), std::string::npos) << client->output();
    EXPECT_EQ(client->output().find(kPrompt), std::string::npos);
  }
  {
    auto client = login(std::string(kPassword) + " ", 6);  // never right, asks 6 times
    EXPECT_EQ(client->wait_exit(), 255);
  }
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "refused (1 of 3 attempts)").size(), 2u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "refused (4 of").size(), 0u);
  EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING, "dropped after 3 failed logins").size(), 1u);
  for (const auto& message : log.messages()) {
    EXPECT_EQ(message.getText().find("wrong"), std::string::npos) << "no password is logged";
  }
}

// Connections that never send their banner take every place; the operator still gets in, and
// the version line does not name the SSH library.
TEST_F(SshConsoleTest, SilentConnectionsDoNotKeepTheOperatorOut) {
  auto s = settings();
  s.max_sessions = 3;
  auto& service = start_service(s);
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(std::make_unique<Poco::Net::StreamSocket>(
        Poco::Net::SocketAddress("127.0.0.1", service.port())));
  }
  // The server's version line comes first, before the client says anything.
  silent.back()->setReceiveTimeout(Poco::Timespan(10, 0));
  char banner[64] = {};
  const int n = silent.back()->receiveBytes(banner, sizeof banner - 1);
  ASSERT_GT(n, 0);
  const std::string version(banner, static_cast<std::size_t>(n));
  EXPECT_EQ(version.rfind("SSH-2.0-PacenetRelay", 0), 0u) << version;
  EXPECT_EQ(version.find("libssh"), std::string::npos) << version;

  auto client = login();
  ASSERT_NE(client->wait_for(kPrompt), std::string::npos) << client->output();
  EXPECT_NE(run(*client, "help links").find("links - the link sessions"), std::string::npos);
  client->type("\x04");
  EXPECT_EQ(client->wait_exit(), 0);
}

TEST_F(SshConsoleTest, CommandsOtherThanTheShellAreRefused) {
  auto& service = start_service();
  test::SshClient client(dir_.path(), service.port(), kUser, kPassword, 1, "status");
  const auto code = client.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0) << client.output();
  EXPECT_EQ(client.output().find("Relay "), std::string::npos) << "no console ran";
  EXPECT_TRUE(service.await_session_count(0, 10s));
}

TEST_F(SshConsoleTest, TheEndOfTheClientsInputEndsTheSessionAndDropsAnUnfinishedLine) {
  auto& service = start_service();
  ExitWatch exits(service.get_event_bus());
  auto client = login();
  ASSERT_NE(client->wait_for(kPrompt), std::string::npos) << client->output();
  client->type("shutdow");  // never finished
  ASSERT_NE(client->wait_for("shutdow"), std::string::npos);
  client->close_input();
  EXPECT_EQ(client->wait_exit(), 0) << client->output();
  service.get_event_bus().shutdown();
  EXPECT_EQ(exits.exits(), 0);
}

TEST_F(SshConsoleTest, AnIdleSessionIsClosed) {
  SshConsoleSettings s = settings();
  s.idle_timeout = 60'000ms;
  start_service(s);
  auto client = login();
  ASSERT_NE(client->wait_for(kPrompt), std::string::npos) << client->output();
  clock_.advance(59'999ms);
  EXPECT_NE(run(*client, "version").find("PacenetRelay"), std::string::npos) << "still open";
  clock_.advance(60'000ms);
  EXPECT_NE(client->wait_for("No input for too long"), std::string::npos) << client->output();
  EXPECT_TRUE(client->wait_exit().has_value());
}

TEST_F(SshConsoleTest, StopEndsEverySession) {
  auto& service = start_service();
  auto first = login();
  auto second = login();
  ASSERT_NE(first->wait_for(kPrompt), std::string::npos) << first->output();
  ASSERT_NE(second->wait_for(kPrompt), std::string::npos) << second->output();
  EXPECT_EQ(service.session_count(), 2u);
  service.stop();
  EXPECT_EQ(service.session_count(), 0u);
  EXPECT_TRUE(first->wait_exit().has_value());
  EXPECT_TRUE(second->wait_exit().has_value());
  service.stop();  // a second stop does nothing
}

TEST_F(SshConsoleTest, GarbageAfterTheBannerIsDroppedAndTheServerStaysUp) {
  auto& service = start_service();
  for (const std::string& garbage :
       {std::string("GET / HTTP/1.1\r\n\r\n"), std::string(70'000, '\xff'),
        std::string("SSH-2.0-x\r\n") + std::string(4096, '\0')}) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", service.port()));
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    char buffer[256];
    const int n = socket.receiveBytes(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, 8), "SSH-2.0-");
    try {
      socket.sendBytes(garbage.data(), static_cast<int>(garbage.size()));
    } catch (const Poco::Exception&) {
      // The server may close before it has read everything.
    }
    // The server closes the connection (a reset counts too).
    try {
      while (socket.receiveBytes(buffer, sizeof buffer) > 0) {
      }
    } catch (const Poco::Net::NetException&) {
    }
  }
  EXPECT_TRUE(service.await_session_count(0, 10s));
  auto client = login();
  EXPECT_NE(client->wait_for(kPrompt), std::string::npos) << client->output();
}

TEST_F(SshConsoleTest, ManyParallelConnectionsStayBounded) {
  auto& service = start_service();  // at most 4 sessions
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> sockets;
  for (int i = 0; i < 40; ++i) {
    sockets.push_back(std::make_unique<Poco::Net::StreamSocket>(
        Poco::Net::SocketAddress("127.0.0.1", service.port())));
    EXPECT_LE(service.session_count(), 4u);
  }
  // None of them starts a key exchange: each newcomer takes the place of the oldest, so all but
  // the last 4 are closed.
  int closed = 0;
  for (std::size_t i = 0; i + 4 < sockets.size(); ++i) {
    sockets[i]->setReceiveTimeout(Poco::Timespan(20, 0));
    char buffer[512];
    try {
      while (sockets[i]->receiveBytes(buffer, sizeof buffer) > 0) {
      }
      ++closed;
    } catch (const Poco::TimeoutException&) {
    } catch (const Poco::Exception&) {
      ++closed;  // reset
    }
  }
  EXPECT_EQ(closed, 36);
  EXPECT_LE(service.session_count(), 4u);
  sockets.clear();
  EXPECT_TRUE(service.await_session_count(0, 20s));
  auto client = login();
  EXPECT_NE(client->wait_for(kPrompt), std::string::npos) << client->output();
}

TEST_F(SshConsoleTest, StopEndsConnectionsStillInTheirKeyExchange) {
  auto& service = start_service();
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> sockets;
  for (int i = 0; i < 2; ++i) {
    auto socket = std::make_unique<Poco::Net::StreamSocket>(
        Poco::Net::SocketAddress("127.0.0.1", service.port()));
    socket->setReceiveTimeout(Poco::Timespan(20, 0));
    char buffer[256];
    ASSERT_GT(socket->receiveBytes(buffer, sizeof buffer), 0);  // the banner; then silence
    sockets.push_back(std::move(socket));
  }
  ASSERT_TRUE(service.await_session_count(2, 10s));
  service.stop();  // returns although the clients never answer
  EXPECT_EQ(service.session_count(), 0u);
  for (auto& socket : sockets) {
    char buffer[256];
    int n = 1;
    try {
      while ((n = socket->receiveBytes(buffer, sizeof buffer)) > 0) {
      }
    } catch (const Poco::Net::NetException&) {
      n = 0;
    }
    EXPECT_EQ(n, 0) << "closed by the server";
  }
}

TEST_F(SshConsoleTest, TheLocalConsoleSharesTheExitWord) {
  auto& service = start_service();
  ExitWatch exits(service.get_event_bus());
  test::ConsoleTerminal terminal;
  service.start_local_console(terminal.slave(), terminal.slave());
  ASSERT_NE(terminal.wait_for(kPrompt), std::string::npos);
  terminal.type("shutdown\r");
  EXPECT_TRUE(exits.await_exit(10s));
  service.stop();
}

TEST_F(SshConsoleTest, LinesPostedToTheLocalConsoleGoAboveItsPromptWhileItRuns) {
  auto& service = start_service();
  EXPECT_FALSE(service.post_to_local_console("before the console"));
  test::ConsoleTerminal terminal;
  service.start_local_console(terminal.slave(), terminal.slave());
  const std::size_t prompt = terminal.wait_for(kPrompt);
  ASSERT_NE(prompt, std::string::npos);
  terminal.type("sta");  // a line being edited
  ASSERT_NE(terminal.wait_for("sta", prompt), std::string::npos);
  EXPECT_TRUE(service.post_to_local_console("a log line"));
  const std::size_t line = terminal.wait_for("a log line", prompt);
  ASSERT_NE(line, std::string::npos) << terminal.output();
  // Then the prompt again with what was typed, below the line.
  EXPECT_NE(terminal.wait_for(kPrompt + "sta", line), std::string::npos) << terminal.output();
  service.stop();
  EXPECT_FALSE(service.post_to_local_console("after the console"));
  EXPECT_EQ(terminal.output().find("before the console"), std::string::npos);
}

TEST(SshHostKeyTest, IsMadePrivateOnceAndKept) {
  ::pacenet::test::TempDir dir;
  const auto file = dir.path() / "keys" / "host_key";
  EXPECT_TRUE(SshHostKey::ensure_file(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file);
  const std::string first((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(first.find("PRIVATE KEY"), std::string::npos);

  ::chmod(file.c_str(), 0644);
  EXPECT_FALSE(SshHostKey::ensure_file(file));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream again(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), first);

  const auto bad = dir.path() / "bad_key";
  std::ofstream(bad) << "not a key\n";
  ::chmod(bad.c_str(), 0600);
  EXPECT_THROW(SshHostKey::ensure_file(bad), SshConsoleException);
}

TEST(SshConsoleStartTest, APortInUseFailsTheStart) {
  ::pacenet::test::TempDir dir;
  SshConsoleSettings s;
  s.port = 0;
  s.host_key_file = dir.path() / "host_key";
  SshConsoleService first(s, test_credentials(), {});
  first.start();
  s.port = first.port();
  SshConsoleService second(s, test_credentials(), {});
  try {
    second.start();
    ADD_FAILURE() << "started on a port in use";
  } catch (const SshConsoleException& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(s.port)), std::string::npos) << e.what();
  }
  EXPECT_EQ(second.port(), 0);
}

TEST(SshConsoleStartTest, WithoutUsersTheGeneratedPasswordLogsIn) {
  ::pacenet::test::TempDir dir;
  auto service = SshConsoleService::create({{"ssh.port", "0"}, {"ssh.host.key.file", "keys/host"}},
                                           dir.path(), {});
  service->start();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "keys" / "host"));
  const auto passwords = OperatorCredentials::generated_passwords(
      dir.path() / SshConsoleSettings::kPasswordFileName,
      {{SshConsoleSettings::kDefaultUser, SshConsoleSettings::kDefaultRole}});
  test::SshClient client(dir.path(), service->port(), SshConsoleSettings::kDefaultUser,
                         passwords.at(SshConsoleSettings::kDefaultUser));
  EXPECT_NE(client.wait_for(kPrompt), std::string::npos) << client.output();
  service->stop();
  EXPECT_TRUE(client.wait_exit().has_value());
}

TEST(SshConsoleSettingsTest, DefaultsAndBadValues) {
  const auto d = SshConsoleSettings::from_settings({}, "/etc/relay");
  EXPECT_EQ(d.port, timing::AppInfo().get_first_number());
  EXPECT_EQ(d.bind_address, "127.0.0.1");
  EXPECT_EQ(d.idle_timeout, 3'600'000ms);
  EXPECT_EQ(d.host_key_file, std::filesystem::path("/etc/relay/ssh_host_ed25519_key"));

  const auto s = SshConsoleSettings::from_settings(
      {{"ssh.port", "2222"}, {"ssh.idle.timeout.ms", "5000"}, {"ssh.host.key.file", "/k"}}, "c");
  EXPECT_EQ(s.port, 2222);
  EXPECT_EQ(s.idle_timeout, 5'000ms);
  EXPECT_EQ(s.host_key_file, std::filesystem::path("/k"));

  const std::pair<std::string, std::string> bad[] = {
      {"ssh.port", "65536"},     {"ssh.port", "22x"},           {"ssh.idle.timeout.ms", "10"},
      {"ssh.max.sessions", "0"}, {"ssh.max.auth.attempts", ""}, {"ssh.bind.address", ""},
  };
  for (const auto& [key, value] : bad) {
    try {
      SshConsoleSettings::from_settings({{key, value}}, "c");
      ADD_FAILURE() << key << "=" << value;
    } catch (const app::AppConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
  std::set<std::string> keys;
  for (const auto& doc : SshConsoleSettings::documented_keys()) keys.insert(doc.key);
  EXPECT_TRUE(keys.count("ssh.users") && keys.count("ssh.port") &&
              keys.count("ssh.idle.timeout.ms"));
}

}  // namespace
}  // namespace pacenet::ops
