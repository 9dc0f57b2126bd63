// The operator console on a pseudo-terminal (as on the local terminal or an SSH session's pty):
// line editing, completion, history, the command set against a link to the fake timing device,
// the exit word and the end of input, and link events printed from the bus threads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>

#include "console_terminal.h"
#include "console_test_bed.h"
#include "operator/operator_console.h"

namespace pacenet::ops {
namespace {

using namespace std::chrono_literals;
using test::ConsoleTerminal;
using test::ExitWatch;

// Puts a console on a pseudo-terminal next to the link manager, monitor and fake device of the
// base fixture. Tests type through terminal_ and judge by what appears there or by what the device
// receives.
class ConsoleTest : public test::ConsoleLinkTest {
 protected:
  // Store, queue and data source are left out, which is why listings are refused here and the
  // status says "Queue: unknown".
  ConsoleContext context() {
    return {.link_manager = &manager_,
            .status = &monitor_,
            .app_info = &info_,
            .control_bus = &control_bus_};
  }
  // Uses the slave side for both input and output. Waiting for the first prompt means the greeting
  // is already in the output, and the session is ready for input, when a test goes on.
  OperatorConsole& start_console() {
    console_ = std::make_unique<OperatorConsole>(context(), terminal_.slave(), terminal_.slave());
    console_->start();
    EXPECT_NE(terminal_.wait_for(std::string(OperatorConsole::kPrompt)), std::string::npos);
    return *console_;
  }
  // Types `line` and Enter, waits for `expect` and the prompt after it; returns the output from
  // the line's echo up to that prompt (all of it when `expect` does not come).
  std::string run(const std::string& line, const std::string& expect) {
    // Taken before typing, so that older output cannot satisfy the waits below.
    const std::size_t from = terminal_.size();
    // A carriage return is what the Enter key sends on a terminal.
    terminal_.type(line + "\r");
    std::size_t end = terminal_.wait_for(expect, from);
    if (end != std::string::npos) {
      // The search starts past the expected text, so a prompt drawn earlier, with the echo of the
      // line, is not taken for the one after the answer.
      end = terminal_.wait_for(std::string(OperatorConsole::kPrompt), end);
    }
    const std::string output = terminal_.output();
    EXPECT_NE(end, std::string::npos) << line << ": no " << expect << " and prompt:\n"
                                      << output.substr(from);
    return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  // The console goes first, because its context points to objects of the base fixture, which the
  // base's TearDown may take down.
  void TearDown() override {
    console_.reset();
    ConsoleLinkTest::TearDown();
  }

  runtime::EventBus control_bus_{runtime::EventBus::Options::default_setup("console-control")};
  ConsoleTerminal terminal_;
  std::unique_ptr<OperatorConsole> console_;
};

TEST_F(ConsoleTest, GreetsAnswersCommandsAndRefusesBadInputInOneLine) {
  start_console();
  EXPECT_NE(terminal_.output().find("Type help"), std::string::npos);

  const std::string help = run("help", "shutdown");
  for (const char* word : {"status", "fetch-a <request-id>", "records", "shutdown"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word << "\n" << help;
  }
  const std::string status =
      run("STATUS", "Last records");  // the first word is compared in lower case
  EXPECT_NE(status.find("Relay " + info_.get_version_text()), std::string::npos) << status;
  EXPECT_NE(status.find("Links: none"), std::string::npos) << status;
  EXPECT_NE(status.find("Queue: unknown"), std::string::npos) << status;

  struct Case {
    std::string line;
    std::string answer;
  };
  // The two number limits differ. 99999999999999999999 is beyond the 64-bit range and fails as a
  // number; 4294967296 is 2^32, a valid 64-bit number that is refused only because an entry has 32
  // bits.
  const Case cases[] = {
      {"frobnicate", "Unknown command 'frobnicate'; type help for the list."},
      {"42", "A command starts with a word, not '42'"},
      {"fetch-a", "Usage: fetch-a <request-id>"},
      {"fetch-a 1 2", "Usage: fetch-a <request-id>"},
      {"fetch-a x1", "request id 'x1' is not a decimal 64-bit integer. Usage: fetch-a"},
      {"fetch-a 99999999999999999999", "is not a decimal 64-bit integer"},
      {"fetch-c 1 4294967296", "entry 4294967296 does not fit in 32 bits"},
      {"help me", "There is no command 'me'; type help for the list."},
      {"help STATUS", "status - links, cloud, queue and the last records"},
      {"help fetch-c", "fetch-c <request-id> <entry> - queue fetch C for one entry number"},
      {"records 5", "Usage: records - the records stored last"},
      {"shutdown later", "Usage: shutdown [now] - stop the whole relay"},
      {"record 5", "No record store: listings are not available."},
  };
  for (const Case& c : cases) {
    const std::string answer = run(c.line, c.answer);
    // run() returns text even when its wait failed, so the answer is checked again here and the
    // whole output shown.
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.line << ":\n" << answer;
    // The echo, one answer line, then the prompt.
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 2) << c.line << ":\n" << answer;
    // Tables separate their columns with two blanks, so a double blank would mean that the answer
    // went through table layout.
    EXPECT_EQ(answer.find("  "), std::string::npos) << "no padding in a one-line answer\n"
                                                    << answer;
  }
  // Enter alone ends the echoed line, so the newline is all there is to wait for before the next
  // prompt.
  EXPECT_EQ(run("   ", "\n").find("Unknown"), std::string::npos) << "blank lines are no command";
  // None of the refused lines may end the session.
  EXPECT_EQ(console_->end(), ConsoleEnd::kRunning);
}

// Goes through three states in order: no session yet, a connected one, and one that was closed.
// The first and last are refused with different texts, since a closed link can still be named.
TEST_F(ConsoleTest, LinkCommandsReachTheDeviceOnlyWhileTheLinkIsUp) {
  start_console();
  run("fetch-a 7", "No link session: the command was not sent.");

  auto session = connect_link();
  const std::string queued = run("fetch-a 7", "queued on");
  EXPECT_NE(queued.find("fetch-a queued on device as message"), std::string::npos) << queued;
  run("fetch-c 8 3", "fetch-c queued on device");
  // The console only reports that a command was queued, so arrival is checked at the device. The
  // count starts anew on each call and goes over the whole list of frames, in either order.
  ASSERT_TRUE(device_.await_received(
      [](const std::vector<tools::RelayFrame>& frames) {
        int seen = 0;
        for (const auto& f : frames) {
          if (f.command_name == "fetch.a" && f.parameters.count("request.id") &&
              f.parameters.at("request.id") == "7") {
            ++seen;
          }
          // The console's entry argument travels as the parameter "slot".
          if (f.command_name == "fetch.c" && f.parameters.count("slot") &&
              f.parameters.at("slot") == "3") {
            ++seen;
          }
        }
        return seen == 2;
      },
      10s));

  session->close();
  const std::string refused = run("fetch-a 9", "the command was not sent.");
  EXPECT_NE(refused.find("Link device is not connected: the command was not sent."),
            std::string::npos)
      << refused;
}

// Every link command of the console, as the device receives it: the frame's kind, the name and
// parameters of a query, the request id and value of a record command, the body of the others.
TEST_F(ConsoleTest, EveryLinkCommandReachesTheDeviceAsItsFrame) {
  auto session = connect_link();
  start_console();
  // The body starts at byte 63, so the 16-byte body of long-id makes a frame of 79 bytes, and the
  // 8-byte body of mode-switch one of 71.
  constexpr std::size_t kHeader = 59 + 4;  // header and body length
  // Empty fields do not all mean the same. Without body_size or body_start that check is skipped,
  // but name, request_id and value are compared each time, so empty there means the frame must
  // carry none. Parameters beyond those listed are allowed.
  struct Case {
    std::string line;
    std::uint8_t kind;
    std::string name;                               // queries: their name
    std::map<std::string, std::string> parameters;  // queries: these among theirs
    std::optional<std::int64_t> request_id;         // record commands
    std::optional<std::int32_t> value;
    std::optional<std::size_t> body_size;
    std::optional<std::int32_t> body_start;  // the body's first int32 (little-endian)
  };
  const std::vector<Case> cases{
      {"fetch-a 101", 0x21, "fetch.a", {{"request.id", "101"}}, {}, {}, {}, {}},
      {"fetch-b 102", 0x21, "fetch.b", {{"request.id", "102"}}, {}, {}, {}, {}},
      {"fetch-c 103 4", 0x21, "fetch.c", {{"request.id", "103"}, {"slot", "4"}}, {}, {}, {}, {}},
      {"fetch-d 104", 0x21, "fetch.d", {{"request.id", "104"}, {"scope", "all"}}, {}, {}, {}, {}},
      {"fetch-e 105", 0x21, "fetch.e", {{"request.id", "105"}}, {}, {}, {}, {}},
      {"query 106", 0x56, "query.generic", {{"request.id", "106"}}, {}, {}, {}, {}},
      {"mark 107 8", 0x49, "", {}, 107, 8, {}, {}},
      {"set 108 9", 0x00, "", {}, 108, 9, {}, {}},
      {"long-id 109 123456789", 0x22, "", {}, {}, 123456789, 16, {}},
      {"mode-switch", 0x22, "", {}, {}, {}, 8, 3},  // the protocol mode the relay reads now
  };
  // Frames that arrived before the first command are left out of the search.
  std::size_t seen = device_.received().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run(c.line, "queued on device");
    std::optional<tools::RelayFrame> got;
    ASSERT_TRUE(device_.await_received(
        [&](const std::vector<tools::RelayFrame>& frames) {
          // Takes the first command frame after those already seen and passes over frames of other
          // kinds. Once got is set, later frames cannot replace it.
          for (std::size_t i = seen; i < frames.size() && !got; ++i) {
            if (frames[i].kind == tools::RelayFrameKind::kCommand) got = frames[i];
          }
          return got.has_value();
        },
        10s));
    // Moves past this command's frame, so the next case cannot match it again.
    seen = device_.received().size();
    EXPECT_EQ(got->command_kind, c.kind);
    EXPECT_EQ(got->command_name, c.name);
    for (const auto& [key, value] : c.parameters) {
      // A missing parameter shows up as "(none)" in the failure message, where at() alone would
      // throw.
      EXPECT_EQ(got->parameters.count(key) ? got->parameters.at(key) : "(none)", value) << key;
    }
    EXPECT_EQ(got->request_id, c.request_id);
    EXPECT_EQ(got->value, c.value);
    if (c.body_size) {
      EXPECT_EQ(got->bytes.size(), kHeader + *c.body_size);
    }
    if (c.body_start) {
      // An assertion, because the loop below reads these four bytes.
      ASSERT_GE(got->bytes.size(), kHeader + 4);
      std::int32_t first = 0;
      // Goes from the highest byte down: 03 00 00 00 gives 0, 0, 0 and then 0 << 8 | 3 = 3.
      for (int i = 3; i >= 0; --i) first = first << 8 | got->bytes[kHeader + i];
      EXPECT_EQ(first, *c.body_start);
    }
  }
}

TEST_F(ConsoleTest, LinkEventsFromTheBusArePrintedAboveThePrompt) {
  auto session = connect_link();
  start_console();
  terminal_.type("sta");  // a half-typed line stays
  // The echo must have arrived before the position is taken; otherwise the first "sta" could pass
  // for the redrawn one.
  ASSERT_NE(terminal_.wait_for("sta"), std::string::npos);
  const std::size_t from = terminal_.size();
  // Closing the session is what raises the event; nothing is typed for it.
  session->close();
  const std::size_t event = terminal_.wait_for("[link device: CLOSED", from);
  ASSERT_NE(event, std::string::npos) << terminal_.output();
  // The prompt and the half-typed line are drawn again below the event.
  ASSERT_NE(terminal_.wait_for(std::string(OperatorConsole::kPrompt) + "sta", event),
            std::string::npos)
      << terminal_.output();
  // Typing only the rest of the word shows that the half-typed text is still in the edit buffer
  // and not merely on the screen: "sta" and "tus" run as status.
  const std::string status = run("tus", "Relay ");
  EXPECT_NE(status.find("Relay "), std::string::npos) << status;
}

TEST_F(ConsoleTest, AResizedTerminalRedrawsTheLineBeingEdited) {
  auto& console = start_console();
  terminal_.type("vers");
  ASSERT_NE(terminal_.wait_for("vers"), std::string::npos);
  const std::size_t from = terminal_.size();
  // The new size has to be in place before the console is told of it.
  terminal_.resize(60, 20);
  console.terminal_resized();
  ASSERT_NE(terminal_.wait_for(std::string(OperatorConsole::kPrompt) + "vers", from),
            std::string::npos)
      << terminal_.output();
  // The line still being edited is completed to "version" and run, so the redraw has not lost it.
  run("ion", "PacenetRelay");
}

TEST_F(ConsoleTest, TabCompletesCommandWordsAndHistoryRecallsLines) {
  start_console();
  std::size_t from = terminal_.size();
  // Only one command word starts with "vers", so Tab completes it and adds a blank.
  terminal_.type("vers\t");
  // libedit may redraw with cursor movements: look for the completed part only.
  ASSERT_NE(terminal_.wait_for("ion ", from), std::string::npos) << terminal_.output();
  // The empty line sends just Enter, which runs the word that Tab completed.
  run("", "PacenetRelay " + info_.get_version_text());

  from = terminal_.size();
  // Five words share this beginning, so Tab has nothing to add and shows them side by side.
  terminal_.type("fetch-\t");  // several words: the choices are listed
  ASSERT_NE(terminal_.wait_for("fetch-a  fetch-b  fetch-c  fetch-d  fetch-e", from),
            std::string::npos)
      << terminal_.output();
  // Without this, "fetch-" would still be on the line when the next keys arrive.
  terminal_.type("\x15");  // Ctrl-U: kill the line

  const std::string recalled =
      run("\x1b[A", "PacenetRelay " + info_.get_version_text());  // up arrow: the last line again
  EXPECT_NE(recalled.find("PacenetRelay " + info_.get_version_text()), std::string::npos)
      << recalled;
}

// The line is typed directly and not through run(), which would wait for another prompt after the
// answer.
TEST_F(ConsoleTest, TheExitWordAsksTheRelayToStop) {
  // The watch is set up before the console starts, so that no exit event can be missed.
  ExitWatch watch(control_bus_);
  auto& console = start_console();
  terminal_.type("shutdown\r");
  ASSERT_TRUE(watch.await_exit(10s));
  ASSERT_TRUE(console.await_end(10s));
  EXPECT_EQ(console.end(), ConsoleEnd::kExitWord);
  EXPECT_NE(terminal_.wait_for("The relay is shutting down."), std::string::npos);
}

TEST_F(ConsoleTest, EndOfInputEndsOnlyTheSession) {
  ExitWatch watch(control_bus_);
  auto& console = start_console();
  terminal_.type("\x04");  // Ctrl-D on an empty line
  ASSERT_TRUE(console.await_end(10s));
  EXPECT_EQ(console.end(), ConsoleEnd::kEndOfInput);
  // Only after the bus has drained does a count of zero mean that no exit was asked for, rather
  // than not yet seen.
  control_bus_.shutdown();  // every event published has been handled
  EXPECT_EQ(watch.exits(), 0);
}

// start_console() has already seen the prompt and nothing is typed, so only stop() can end the
// session.
TEST_F(ConsoleTest, StopEndsASessionWaitingForInput) {
  auto& console = start_console();
  console.stop();
  ASSERT_TRUE(console.await_end(10s));
  EXPECT_EQ(console.end(), ConsoleEnd::kStopped);
}

// Two pipes stand in for redirected input and output. The whole script is written and its write
// end closed first, so the console finds two lines and then the end of input.
TEST(ConsolePipeTest, InputThatIsNoTerminalIsReadLineByLine) {
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  const std::string script = "version\nbogus\n";
  // The script is far smaller than a pipe's buffer, so this write does not block although nobody
  // reads yet.
  ASSERT_EQ(::write(input[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  ::close(input[1]);  // end of input after the script
  timing::AppInfo info;
  {
    OperatorConsole console({.app_info = &info}, input[0], output[1]);
    // Runs the session on the test's own thread and returns at the end of input, so no waiting is
    // needed before end() is checked.
    console.run_session();
    EXPECT_EQ(console.end(), ConsoleEnd::kEndOfInput);
  }
  ::close(output[1]);
  std::string text;
  char buffer[4096];
  // read returns 0 only once the pipe's write end is closed, as done above; with it open, this
  // loop would wait forever.
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(input[0]);
  ::close(output[0]);
  // The newline directly after the version shows that the answer reaches a pipe without a carriage
  // return.
  EXPECT_NE(text.find("PacenetRelay " + info.get_version_text() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Unknown command 'bogus'"), std::string::npos) << text;
}

}  // namespace
}  // namespace pacenet::ops
