#include "operator/operator_console.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <exception>

#include "operator/console_table.h"
#include "runtime/logging.h"
#include "runtime/thread_name.h"
#include "timing/link/link_manager.h"
#include "timing/link/link_session_event.h"
#include "timing/link/timing_link_session.h"
#include "timing/model/app_info.h"
#include "timing/model/enum_table.h"
#include "timing/service/app_control_event.h"

namespace pacenet::ops {
namespace {

ConsoleLineEditorSettings editor_settings(const ConsoleCommandSet& commands,
                                          const OperatorConsoleSettings& settings) {
  ConsoleLineEditorSettings editor;
  editor.prompt = std::string(OperatorConsole::kPrompt);
  editor.words = commands.words();
  editor.terminal_type = settings.terminal_type;
  return editor;
}

}  // namespace

OperatorConsole::OperatorConsole(ConsoleContext context, int input_fd, int output_fd,
                                 OperatorConsoleSettings settings)
    : logger_(runtime::get_logger("ops.console")),
      context_(context),
      settings_(std::move(settings)),
      commands_(context),
      editor_(input_fd, output_fd, editor_settings(commands_, settings_)) {}

OperatorConsole::~OperatorConsole() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void OperatorConsole::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || started_) return;
  thread_ = std::jthread([this] {
    runtime::set_current_thread_name("console");
    run_session();
  });
}

void OperatorConsole::run_session() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    if (stop_requested_) {
      end_ = ConsoleEnd::kStopped;
      ended_.notify_all();
      return;
    }
  }
  ConsoleEnd end = ConsoleEnd::kEndOfInput;
  runtime::EventBus::Subscription link_events;
  try {
    logger_.information(fmt::format("Console session {} begins", settings_.name));
    if (context_.link_manager != nullptr) {
      link_events = context_.link_manager->get_link_bus().subscribe<timing::LinkSessionEvent>(
          [this](const timing::LinkSessionEvent& event) {
            const std::string host = event.session ? event.session->get_host() : "?";
            std::string line = fmt::format("[link {}: {}]", host, timing::enum_name(event.state));
            if (!event.detail.empty()) line.insert(line.size() - 1, " - " + event.detail);
            post_line(ConsoleTable::cell_text(line, 200));
          });
    }
    const std::string version =
        context_.app_info ? " " + context_.app_info->get_version_text() : std::string();
    print_line(
        fmt::format("PacenetRelay{} console. Type help for the commands, {} to stop the "
                    "relay, Ctrl-D to leave.",
                    version, ConsoleCommandSet::kExitWord));
    while (true) {
      const std::optional<std::string> line = editor_.read_line();
      if (!line) {
        end = editor_.interrupted() ? ConsoleEnd::kStopped : ConsoleEnd::kEndOfInput;
        break;
      }
      if (dispatch_line(*line) == ConsoleCommandSet::Outcome::kExit) {
        end = ConsoleEnd::kExitWord;
        break;
      }
    }
  } catch (const std::exception& e) {
    logger_.error(fmt::format("Console session {} failed: {}", settings_.name, e.what()));
  } catch (...) {
    logger_.error(fmt::format("Console session {} failed", settings_.name));
  }
  link_events.unsubscribe();
  logger_.information(fmt::format("Console session {} ends", settings_.name));
  finish(end);
}

bool OperatorConsole::exit_confirmed() {
  const runtime::SteadyTime now = settings_.clock->steady_now();
  if (exit_asked_ && now - *exit_asked_ <= settings_.exit_confirm_window) return true;
  exit_asked_ = now;
  return false;
}

ConsoleCommandSet::Outcome OperatorConsole::dispatch_line(std::string_view line) {
  auto outcome = commands_.run_line(line, *this);
  if (outcome != ConsoleCommandSet::Outcome::kExit &&
      outcome != ConsoleCommandSet::Outcome::kExitNow) {
    if (outcome != ConsoleCommandSet::Outcome::kEmpty) exit_asked_.reset();
    return outcome;
  }
  if (outcome == ConsoleCommandSet::Outcome::kExit && settings_.confirm_exit &&
      context_.control_bus != nullptr && !exit_confirmed()) {
    print_line(fmt::format(
        "{} stops the whole relay, for every console and the web interface. Type {} again "
        "within {} s (or {} now) to confirm; Ctrl-D leaves only this console.",
        ConsoleCommandSet::kExitWord, ConsoleCommandSet::kExitWord,
        settings_.exit_confirm_window.count() / 1000, ConsoleCommandSet::kExitWord));
    return ConsoleCommandSet::Outcome::kDone;
  }
  outcome = ConsoleCommandSet::Outcome::kExit;
  logger_.information(fmt::format("Console session {}: {} asked for; the relay stops",
                                  settings_.name, ConsoleCommandSet::kExitWord));
  if (context_.control_bus == nullptr) {
    print_line("This console cannot stop the relay.");
    return ConsoleCommandSet::Outcome::kDone;
  }
  print_line("The relay is shutting down.");
  context_.control_bus->publish(timing::AppControlEvent(timing::AppControlKind::kExit));
  return outcome;
}

void OperatorConsole::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  editor_.interrupt();
}

bool OperatorConsole::await_end(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return end_ != ConsoleEnd::kRunning; });
}

ConsoleEnd OperatorConsole::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

void OperatorConsole::finish(ConsoleEnd end) {
  std::lock_guard lock(mutex_);
  end_ = end;
  ended_.notify_all();
}

void OperatorConsole::post_line(std::string line) { editor_.post(std::move(line)); }

void OperatorConsole::print_line(std::string_view line) {
  std::string text(line);
  text += editor_.editing() ? "\r\n" : "\n";
  editor_.write(text);
}

}  // namespace pacenet::ops
