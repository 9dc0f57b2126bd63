#pragma once
// ConsoleCommandSet: the operator console's commands, looked up by their first word (compared in
// lower case). Each has a fixed number of arguments; a wrong count or a number that does not
// read prints the command's usage in one line, and a failure while a command runs prints one
// line with the reason: the operator never sees an exception trace.
//
//  - status prints: the whole status report and its parts (links, cloud, queue, version, link);
//  - link commands: queue one command on the link manager's connected session and return at
//    once (no wait for the reply). When that session is gone or its link is down the command is
//    not queued and one line says so;
//  - listings: stored records and queue rows, as aligned tables;
//  - help, and the exit word, which stops the whole relay (the console answers kExit and its
//    owner publishes the event).
//
// Thread-safety: run() may be called from several consoles' threads at once; the command table
// is immutable.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "operator/console_context.h"

namespace pacenet::ops {

// Where a command writes its answer, one line at a time.
class ConsolePrinter {
 public:
  virtual ~ConsolePrinter() = default;
  virtual void print_line(std::string_view line) = 0;
};

enum class ConsoleCommandKind { kControl, kStatus, kLink, kListing };

struct ConsoleCommand {
  std::string word;
  std::string arguments;  // as shown in the usage: "<request-id> <value>"
  std::string meaning;
  std::size_t argument_count = 0;
  std::size_t optional_arguments = 0;  // how many more it may take
  ConsoleCommandKind kind = ConsoleCommandKind::kStatus;
  // Gets the arguments (the words after the command word), already counted.
  std::function<void(const std::vector<std::string>& arguments, ConsolePrinter& out)> run;

  // "record <record-id>"
  std::string call() const;
  // "record <record-id> - one stored record with its body": one line, no padding.
  std::string usage() const;
};

class ConsoleCommandSet {
 public:
  static constexpr std::string_view kHelpWord = "help";
  // Stops the whole relay, so it says so; end of input ends only the console session.
  static constexpr std::string_view kExitWord = "shutdown";
  // How many records and queue rows a listing shows at most.
  static constexpr std::size_t kListingRows = 20;

  // kExit: the exit word alone (a console may ask to have it confirmed); kExitNow: with "now".
  enum class Outcome { kDone, kEmpty, kUnknown, kExit, kExitNow };

  explicit ConsoleCommandSet(ConsoleContext context);

  // Splits `line` into words and runs its command.
  Outcome run_line(std::string_view line, ConsolePrinter& out) const;
  const std::vector<ConsoleCommand>& commands() const { return commands_; }
  std::vector<std::string> words() const;
  void print_help(ConsolePrinter& out) const;

  // Words of `line` split at blanks.
  static std::vector<std::string> split(std::string_view line);

 private:
  void add(ConsoleCommandKind kind, std::string word, std::string arguments, std::string meaning,
           std::size_t argument_count,
           std::function<void(const std::vector<std::string>&, ConsolePrinter&)> run);
  void add_status_commands();
  void add_link_commands();
  void add_listings();

  ConsoleContext context_;
  std::vector<ConsoleCommand> commands_;
};

}  // namespace pacenet::ops
