#pragma once
// OperatorConsole: one console session on a pair of file descriptors: the local terminal, or the
// slave side of an SSH session's pseudo-terminal. It greets, then reads lines with the
// ConsoleLineEditor and runs them through the ConsoleCommandSet until the end of input (Ctrl-D,
// the terminal closed), stop(), or the exit word. The exit word publishes
// timing::AppControlEvent(kExit) on the context's control bus, so the whole relay stops; the end
// of input ends only this session.
//
// While a session runs the console shows the link manager's session events (connected, down,
// closed). They arrive on the link bus's threads and are posted to the editor, which prints them
// on the console's own thread.
//
// Thread-safety: run_session() runs on one thread (the caller's, or the one start() makes);
// stop(), post_line(), terminal_resized(), await_end() and end() may be called from any thread. The
// destructor stops the session and joins the thread start() made; it must not run on that thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "operator/console_command_set.h"
#include "operator/console_context.h"
#include "operator/console_line_editor.h"
#include "runtime/clock.h"
#include "runtime/event_bus.h"

namespace Poco {
class Logger;
}

namespace pacenet::ops {

enum class ConsoleEnd { kRunning, kEndOfInput, kExitWord, kStopped };

struct OperatorConsoleSettings {
  // Names the session in log lines ("local", "ssh alice@127.0.0.1:53211").
  std::string name = "local";
  // The terminal type the client uses; empty: the process's TERM.
  std::string terminal_type;
  // The exit word stops the relay for everyone; from a remote console it only does so when it
  // is given again within `exit_confirm_window` (or as "shutdown now").
  bool confirm_exit = false;
  runtime::Millis exit_confirm_window{10'000};
  runtime::Clock* clock = &runtime::SystemClock::instance();
};

class OperatorConsole final : private ConsolePrinter {
 public:
  static constexpr std::string_view kPrompt = "pacenet> ";

  // The descriptors stay the caller's and must stay open while the console lives. Throws
  // std::runtime_error when the line editor cannot be set up.
  OperatorConsole(ConsoleContext context, int input_fd, int output_fd,
                  OperatorConsoleSettings settings = {});
  ~OperatorConsole() override;
  OperatorConsole(const OperatorConsole&) = delete;
  OperatorConsole& operator=(const OperatorConsole&) = delete;

  // Runs the session on a thread of its own; does nothing when one was started before.
  void start();
  // Runs the session on the calling thread until it ends. Never throws.
  void run_session() noexcept;
  // Ends the session soon: a wait for input returns at once. Safe to call more than once.
  void stop();
  // Blocks until the session has ended; false when `timeout` passed first.
  bool await_end(std::chrono::milliseconds timeout) const;
  ConsoleEnd end() const;

  // Runs one line as the session would (the console's own thread only).
  ConsoleCommandSet::Outcome dispatch_line(std::string_view line);
  // Prints a line from any thread: shown on the console's thread at its next wait for input.
  void post_line(std::string line);
  // The terminal's size has changed (any thread).
  void terminal_resized() { editor_.resized(); }
  // Writes one line to the console at once (the console's own thread only).
  void print_line(std::string_view line) override;

 private:
  void finish(ConsoleEnd end);
  // Whether an exit word (not "now") may stop the relay now, or only asks for confirmation.
  bool exit_confirmed();

  Poco::Logger& logger_;
  const ConsoleContext context_;
  const OperatorConsoleSettings settings_;
  const ConsoleCommandSet commands_;
  ConsoleLineEditor editor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  ConsoleEnd end_ = ConsoleEnd::kRunning;  // guarded by mutex_
  bool started_ = false;                   // guarded by mutex_; a session has begun
  bool stop_requested_ = false;            // guarded by mutex_
  // When the exit word was last given unconfirmed (the console's own thread only).
  std::optional<runtime::SteadyTime> exit_asked_;

  std::jthread thread_;  // last: its body uses everything above
};

}  // namespace pacenet::ops
