/*
 * Holds the operator console's commands as a table and runs one typed line against it. The
 * constructor fills the table group by group; run_line() then splits a line, finds the command by
 * its first word, checks the number of arguments and calls its handler, which prints its answer to
 * the ConsolePrinter. Handlers reach the relay through the pointers in context_, and those that
 * use a pointer test it for null when they run, so a console with only some parts present still
 * answers. The handlers capture `this`, so they work only while this object stays where it was
 * built.
 */
#include "operator/console_command_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <variant>

#include "cloud/cloud_queue_service.h"
#include "cloud/timing_store_service.h"
#include "core/cloud_queue_entity.h"
#include "operator/console_table.h"
#include "operator/relay_status_monitor.h"
#include "runtime/logging.h"
#include "timing/link/link_manager.h"
#include "timing/model/app_info.h"
#include "timing/model/enum_table.h"

namespace pacenet::ops {
namespace {

using Args = std::vector<std::string>;

// An argument that does not read; the console prints it with the usage.
class BadArgument : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `what` names the argument in the error, so the operator sees which one was wrong. The text must
// be a number to its last character: "12a", "+12" and empty text throw BadArgument, which
// run_line() prints together with the command's usage.
std::int64_t parse_int64(const std::string& text, const char* what) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    throw BadArgument(fmt::format("{} '{}' is not a decimal 64-bit integer", what,
                                  ConsoleTable::cell_text(text, 24)));
  }
  return value;
}

// Returns 64 bits although the value fits in 32, because link commands collect their arguments in
// one vector of 64-bit values. The check here is what keeps a later narrowing exact: 3000000000
// reads as 64 bits but is refused, being above 2147483647.
std::int64_t parse_int32(const std::string& text, const char* what) {
  const std::int64_t value = parse_int64(text, what);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw BadArgument(fmt::format("{} {} does not fit in 32 bits", what, value));
  }
  return value;
}

void print_lines(ConsolePrinter& out, const std::vector<std::string>& lines) {
  for (const auto& line : lines) out.print_line(line);
}

std::string lower(std::string_view text) {
  std::string result(text);
  // Changes A to Z only and so does not depend on the locale; bytes of other characters pass
  // through unchanged.
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return result;
}

std::string queue_fields_text(const app::CloudQueueEntity& entity) {
  // The lambda is compiled once for each alternative of the variant, and `if constexpr` keeps only
  // the branch that fits. The last branch takes whatever is not named above it, so a new
  // alternative without `format` and `payload` fails to compile here until it gets its own branch.
  return std::visit(
      [](const auto& fields) -> std::string {
        using F = std::decay_t<decltype(fields)>;
        if constexpr (std::is_same_v<F, app::RecordQueueFields>) {
          return fmt::format("{} stored {}", record_kind_text(fields.record_kind),
                             format_local_ms(fields.record_created_utc_ms));
        } else if constexpr (std::is_same_v<F, app::FirstKeyQueueFields>) {
          // A dash stands for an absent key, so it cannot be confused with a stored 0: a row with
          // only a first key of 7 reads "parent - keys 7/-".
          const auto text = [](const std::optional<std::int64_t>& v) {
            return v ? std::to_string(*v) : std::string("-");
          };
          return fmt::format("parent {} keys {}/{}", text(fields.parent_id), text(fields.first_key),
                             text(fields.second_key));
        } else if constexpr (std::is_same_v<F, app::CountedQueueFields>) {
          return fmt::format("count {}", fields.count);
        } else if constexpr (std::is_same_v<F, app::FullQueueFields>) {
          return fmt::format("value {}", fields.value);
        } else {
          return fmt::format("format {}, {} bytes", fields.format, fields.payload.size());
        }
      },
      entity.fields);
}

// The record a queue row stands for, by the number the device gave it.
std::string queued_record_number(cloud::TimingStoreService* store, const std::string& reference) {
  std::int64_t id = 0;
  const auto [end, error] =
      std::from_chars(reference.data(), reference.data() + reference.size(), id);
  // A reference that is not wholly a number is shown as it is, with no look-up.
  if (error != std::errc{} || end != reference.data() + reference.size()) return reference;
  if (store != nullptr) {
    try {
      if (const auto record = store->find(id)) return device_record_number(*record);
    } catch (const std::exception&) {
      // The listing still shows the row; its record is only not looked up.
    }
  }
  // Without a store, or when the record is gone or cannot be read, the number is made from the id
  // alone; the other fields keep their defaults.
  app::StoredRecord unknown;
  unknown.record_id = id;
  return device_record_number(unknown);
}

// Shared by `queued` and `pending`. The store may be null, and when present it is asked once per
// row, so a listing costs as many look-ups as it has numeric references.
void print_queue_rows(ConsolePrinter& out, const std::vector<app::CloudQueueEntity>& rows,
                      cloud::TimingStoreService* store) {
  if (rows.empty()) {
    out.print_line("No queue rows.");
    return;
  }
  ConsoleTable table({"ROW", "KIND", "STATUS", "RECORD NO.", "ATTEMPTS", "CHANGED", "DETAIL"});
  // The last column shows the failure text when the row has one, and the queued fields otherwise.
  for (const auto& row : rows) {
    table.add_row({std::to_string(row.id), lower(timing::enum_name(row.kind())),
                   lower(timing::enum_name(row.status)), queued_record_number(store, row.reference),
                   std::to_string(row.attempts), format_local_ms(row.updated_utc_ms),
                   row.failure ? *row.failure : queue_fields_text(row)});
  }
  print_lines(out, table.lines());
}

}  // namespace

// Adds the space only when there are arguments; print_help() measures this text to align its
// columns.
std::string ConsoleCommand::call() const {
  return arguments.empty() ? word : word + " " + arguments;
}

std::string ConsoleCommand::usage() const { return call() + " - " + meaning; }

// Registration order is the order in which help lists the commands, so help comes first and exit
// last. The help handler walks commands_ when it runs, not when it is added, and therefore also
// finds the commands registered after it.
ConsoleCommandSet::ConsoleCommandSet(ConsoleContext context) : context_(context) {
  add(ConsoleCommandKind::kControl, std::string(kHelpWord), "[command]",
      "list the commands, or say what one does", 0, [this](const Args& args, ConsolePrinter& out) {
        if (args.empty()) {
          print_help(out);
          return;
        }
        // Folded to lower case just as run_line() folds a typed command, so "help STATUS" finds
        // `status`.
        const std::string word = lower(args[0]);
        for (const auto& command : commands_) {
          if (command.word == word) {
            out.print_line(command.usage());
            return;
          }
        }
        out.print_line(fmt::format("There is no command '{}'; type help for the list.",
                                   ConsoleTable::cell_text(args[0], 24)));
      });
  // add() leaves optional_arguments at 0, so it is raised on the entry just added; this line must
  // directly follow its add(), or another command gets the extra argument.
  commands_.back().optional_arguments = 1;
  add_status_commands();
  add_link_commands();
  add_listings();
  // Handled by the console, which owns the session it ends.
  add(ConsoleCommandKind::kControl, std::string(kExitWord), "[now]",
      "stop the whole relay (Ctrl-D ends only this console)", 0, nullptr);
  commands_.back().optional_arguments = 1;
}

void ConsoleCommandSet::add(
    ConsoleCommandKind kind, std::string word, std::string arguments, std::string meaning,
    std::size_t argument_count,
    std::function<void(const std::vector<std::string>&, ConsolePrinter&)> run) {
  // The values go into ConsoleCommand by position: the literal 0 is optional_arguments, and moving
  // a field of that struct means changing this list too.
  commands_.push_back(ConsoleCommand{std::move(word), std::move(arguments), std::move(meaning),
                                     argument_count, 0, kind, std::move(run)});
}

void ConsoleCommandSet::add_status_commands() {
  // Fetches the monitor for a handler, or prints why there is none and returns null, so each
  // caller only has to skip its output. The handlers capture it by value because this local is
  // gone by the time they run.
  const auto monitor = [this](ConsolePrinter& out) -> const RelayStatusMonitor* {
    if (context_.status == nullptr) out.print_line("No status is available here.");
    return context_.status;
  };
  add(ConsoleCommandKind::kStatus, "status", "", "links, cloud, queue and the last records", 0,
      [monitor](const Args&, ConsolePrinter& out) {
        if (const auto* m = monitor(out)) print_lines(out, render_status(m->snapshot()));
      });
  add(ConsoleCommandKind::kStatus, "links", "", "the link sessions", 0,
      [monitor](const Args&, ConsolePrinter& out) {
        if (const auto* m = monitor(out)) print_lines(out, render_links(m->links()));
      });
  add(ConsoleCommandKind::kStatus, "cloud", "", "the cloud service and the uploads", 0,
      [monitor](const Args&, ConsolePrinter& out) {
        if (const auto* m = monitor(out)) print_lines(out, render_cloud(m->snapshot()));
      });
  add(ConsoleCommandKind::kStatus, "queue", "", "queue rows by send status", 0,
      [monitor](const Args&, ConsolePrinter& out) {
        if (const auto* m = monitor(out)) {
          print_lines(out, render_queue(m->snapshot().queue_counts));
        }
      });
  add(ConsoleCommandKind::kStatus, "version", "", "the relay's version", 0,
      [this](const Args&, ConsolePrinter& out) {
        if (context_.app_info == nullptr) {
          out.print_line("Version: unknown");
          return;
        }
        out.print_line(fmt::format("{} {}", context_.app_info->get_name_text(),
                                   context_.app_info->get_version_text()));
      });
  add(ConsoleCommandKind::kStatus, "devices", "",
      "the timing devices that answer on the network (may take a few seconds)", 0,
      [monitor](const Args&, ConsolePrinter& out) {
        if (const auto* m = monitor(out)) print_lines(out, render_devices(m->devices()));
      });
  add(ConsoleCommandKind::kStatus, "link", "", "the session that link commands go to", 0,
      [this](const Args&, ConsolePrinter& out) {
        if (context_.link_manager == nullptr) {
          out.print_line("No link manager: link commands are not available.");
          return;
        }
        // The same look-up the link commands make when they run, so this shows where one would go
        // at this moment; a later change of connection can lead to another session.
        const auto session = context_.link_manager->get_connected_session();
        if (!session) {
          out.print_line("No link is connected: link commands are not sent.");
          return;
        }
        out.print_line(fmt::format("Link commands go to {}:{} ({}, {}).", session->get_host(),
                                   session->port(), timing::enum_name(session->get_link_kind()),
                                   timing::enum_name(session->get_protocol_mode())));
      });
}

void ConsoleCommandSet::add_link_commands() {
  using Send = std::function<std::optional<std::int32_t>(timing::TimingLinkSession&,
                                                         const std::vector<std::int64_t>&)>;
  // One row describes one link command, and the loop below turns each into a ConsoleCommand with
  // the same handler. The number of `names` is also the number of arguments required, so a row
  // whose `send` uses v[1] must list two names.
  struct LinkCommand {
    const char* word;
    const char* arguments;
    const char* meaning;
    std::vector<const char*> names;  // what each argument is, for errors
    // Makes the last argument read through parse_int32(); the ones before it stay 64-bit.
    bool last_is_int32;
    // An empty result means the session did not take the command; a value is the message number
    // reported to the operator.
    Send send;
  };
  const LinkCommand table[] = {
      {"fetch-a",
       "<request-id>",
       "queue fetch A",
       {"request id"},
       false,
       [](auto& s, const auto& v) { return s.send_fetch_a(v[0], true); }},
      {"fetch-b",
       "<request-id>",
       "queue fetch B",
       {"request id"},
       false,
       [](auto& s, const auto& v) { return s.send_fetch_b(v[0], true); }},
      {"fetch-c",
       "<request-id> <entry>",
       "queue fetch C for one entry number",
       {"request id", "entry"},
       true,
       [](auto& s, const auto& v) { return s.send_fetch_c(v[0], v[1], true); }},
      {"fetch-d",
       "<request-id>",
       "queue fetch D",
       {"request id"},
       false,
       [](auto& s, const auto& v) { return s.send_fetch_d(v[0], true); }},
      {"fetch-e",
       "<request-id>",
       "queue fetch E",
       {"request id"},
       false,
       [](auto& s, const auto& v) { return s.send_fetch_e(v[0], true); }},
      {"query",
       "<request-id>",
       "queue the generic query",
       {"request id"},
       false,
       [](auto& s, const auto& v) { return s.send_command56(v[0], true); }},
      {"mark",
       "<record-id> <value>",
       "queue command 49 for a record",
       {"record id", "value"},
       false,
       [](auto& s, const auto& v) { return s.send_command49(v[0], v[1]); }},
      {"set",
       "<record-id> <value>",
       "queue command 00 for a record",
       {"record id", "value"},
       false,
       [](auto& s, const auto& v) { return s.send_command00(v[0], v[1]); }},
      {"long-id",
       "<request-id> <value>",
       "queue a long-id command naming a value",
       {"request id", "value"},
       false,
       [](auto& s, const auto& v) { return s.send_command(v[0], v[1]); }},
      {"mode-switch",
       "",
       "switch the link's protocol mode",
       {},
       false,
       [](auto& s, const auto&) { return s.send_mode_switch(); }},
  };
  for (const LinkCommand& command : table) {
    add(ConsoleCommandKind::kLink, command.word, command.arguments, command.meaning,
        command.names.size(), [this, command](const Args& args, ConsolePrinter& out) {
          std::vector<std::int64_t> values;
          for (std::size_t i = 0; i < args.size(); ++i) {
            // For "fetch-c 7 3" the 7 is read as 64 bits and the 3, being last, as 32. run_line()
            // has checked the count, so args and names have the same length here.
            const bool int32 = command.last_is_int32 && i + 1 == args.size();
            values.push_back(int32 ? parse_int32(args[i], command.names[i])
                                   : parse_int64(args[i], command.names[i]));
          }
          // Tested after the arguments are parsed, so a mistyped number is reported as such even
          // when there is no link to send it on.
          if (context_.link_manager == nullptr) {
            out.print_line("No link manager: the command was not sent.");
            return;
          }
          const auto session = context_.link_manager->get_connected_session();
          if (!session) {
            // With no session connected, the message still tells having no session at all from
            // having one that is down; in the second case it names the first entry of the session
            // map.
            const auto sessions = context_.link_manager->get_sessions();
            out.print_line(sessions.empty()
                               ? "No link session: the command was not sent."
                               : fmt::format("Link {} is not connected: the command was not sent.",
                                             sessions.begin()->first));
            return;
          }
          std::optional<std::int32_t> sequence;
          // Caught here instead of in run_line(), so the operator is told plainly that nothing was
          // sent and no error is logged.
          try {
            sequence = command.send(*session, values);
          } catch (const std::exception& e) {
            out.print_line(fmt::format("{} was not sent: {}", command.word, e.what()));
            return;
          }
          // The session was connected a moment ago, but the link can drop before the send, so the
          // message has to name both causes.
          if (!sequence) {
            out.print_line(
                fmt::format("Link {} is not connected or its queue is full: the command was not "
                            "sent.",
                            session->get_host()));
            return;
          }
          // Reports queuing, not delivery: nothing here waits for the device to answer.
          out.print_line(fmt::format("{} queued on {} as message {}.", command.word,
                                     session->get_host(), *sequence));
        });
  }
}

void ConsoleCommandSet::add_listings() {
  const auto store = [this](ConsolePrinter& out) {
    if (context_.store == nullptr) out.print_line("No record store: listings are not available.");
    return context_.store;
  };
  // Prints one record as a table with its body below, or the caller's `missing` text. Callers
  // build that text before the call, whether or not it ends up being used.
  const auto show = [](ConsolePrinter& out, const std::optional<app::StoredRecord>& record,
                       const std::string& missing) {
    if (!record) {
      out.print_line(missing);
      return;
    }
    print_lines(out, render_records({*record}));
    out.print_line("Body: " + ConsoleTable::cell_text(record->body, 400));
  };
  add(ConsoleCommandKind::kListing, "records", "", "the records stored last", 0,
      [this](const Args&, ConsolePrinter& out) {
        if (context_.data_source == nullptr) {
          out.print_line("No database: listings are not available.");
          return;
        }
        // The empty condition with no bound value selects without a filter. record_id settles the
        // order among records created in the same millisecond.
        print_lines(out, render_records(read_stored_records(*context_.data_source, "", std::nullopt,
                                                            "created_ms DESC, record_id DESC",
                                                            kListingRows)));
      });
  add(ConsoleCommandKind::kListing, "record", "<record-id>", "one stored record with its body", 1,
      [store, show](const Args& args, ConsolePrinter& out) {
        const auto id = parse_int64(args[0], "record id");
        if (auto* s = store(out)) show(out, s->find(id), fmt::format("No record {}.", id));
      });
  add(ConsoleCommandKind::kListing, "children", "<record-id>", "the records that belong to one", 1,
      [this](const Args& args, ConsolePrinter& out) {
        const auto id = parse_int64(args[0], "record id");
        if (context_.data_source == nullptr) {
          out.print_line("No database: listings are not available.");
          return;
        }
        // The id is bound to the placeholder and never pasted into the condition text.
        print_lines(out, render_records(read_stored_records(*context_.data_source, "parent_id = ?",
                                                            id, "record_id", kListingRows)));
      });
  add(ConsoleCommandKind::kListing, "parent", "<record-id>", "the record one belongs to", 1,
      [store, show](const Args& args, ConsolePrinter& out) {
        const auto id = parse_int64(args[0], "record id");
        auto* s = store(out);
        if (s == nullptr) return;
        // Two steps, so that an unknown record and a record without a stored parent get different
        // answers; parent_of() needs the record itself, not its id.
        const auto record = s->find(id);
        if (!record) {
          out.print_line(fmt::format("No record {}.", id));
          return;
        }
        show(out, s->parent_of(*record), fmt::format("Record {} has no stored parent.", id));
      });
  add(ConsoleCommandKind::kListing, "entries", "<record-id>", "the record counting its entries", 1,
      [store, show](const Args& args, ConsolePrinter& out) {
        const auto id = parse_int64(args[0], "record id");
        if (auto* s = store(out)) {
          show(out, s->entry_count_record_of(id), fmt::format("No entry count for {}.", id));
        }
      });
  add(ConsoleCommandKind::kListing, "queued", "<record-id>", "the queue rows of one record", 1,
      [this](const Args& args, ConsolePrinter& out) {
        const auto id = parse_int64(args[0], "record id");
        if (context_.queue == nullptr) {
          out.print_line("No queue: listings are not available.");
          return;
        }
        std::vector<app::CloudQueueEntity> rows;
        // Asks once for each queue kind and keeps what is found, so the listing has at most one
        // row per kind. The queue refers to records by text, hence the id goes in as decimal
        // digits, the form queued_record_number() reads back.
        for (const auto kind : timing::enum_all<app::CloudQueueKind>()) {
          if (auto row = context_.queue->find_latest(kind, std::to_string(id))) {
            rows.push_back(std::move(*row));
          }
        }
        print_queue_rows(out, rows, context_.store);
      });
  add(ConsoleCommandKind::kListing, "pending", "", "queue rows waiting to be sent", 0,
      [this](const Args&, ConsolePrinter& out) {
        if (context_.queue == nullptr) {
          out.print_line("No queue: listings are not available.");
          return;
        }
        // The statuses that count as waiting. The page and the total below use the same set, and
        // must, or the two numbers would not be comparable.
        const std::set<app::CloudQueueStatus> waiting{app::CloudQueueStatus::kNew,
                                                      app::CloudQueueStatus::kFirstRetry,
                                                      app::CloudQueueStatus::kSecondRetry};
        std::vector<app::CloudQueueEntity> rows;
        for (auto& read : context_.queue->find_page(
                 waiting, {.page = 0, .size = static_cast<std::int32_t>(kListingRows)})) {
          // A row that cannot be decoded arrives without an entity; it gets its own line with the
          // defect, ahead of the table, and the rest of the page is still listed.
          if (read.entity) {
            rows.push_back(std::move(*read.entity));
          } else {
            out.print_line(fmt::format("Row {} cannot be read: {}", read.id,
                                       ConsoleTable::cell_text(read.defect, 200)));
          }
        }
        print_queue_rows(out, rows, context_.store);
        const auto total = context_.queue->count(waiting);
        // The page stops at kListingRows, so the total is added when more are waiting than the
        // table shows: 20 rows listed out of 75 gives "(75 waiting in all)". Unreadable rows are
        // not in `rows`, so they can bring this line out too.
        if (total > static_cast<std::int64_t>(rows.size())) {
          out.print_line(fmt::format("({} waiting in all)", total));
        }
      });
}

// Splits at runs of blanks, so "  fetch-c 7  3 " gives "fetch-c", "7" and "3". Quotes have no
// special meaning, and an argument therefore cannot contain a space.
std::vector<std::string> ConsoleCommandSet::split(std::string_view line) {
  std::vector<std::string> words;
  std::size_t position = 0;
  while (position < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r\n", position);
    // Only blanks are left, as after the last word of a line with trailing spaces; going on would
    // add an empty word.
    if (start == std::string_view::npos) break;
    const std::size_t end = line.find_first_of(" \t\r\n", start);
    words.emplace_back(line.substr(start, end == std::string_view::npos ? line.npos : end - start));
    position = end == std::string_view::npos ? line.size() : end;
  }
  return words;
}

// Sorts a copy; commands_ itself keeps the registration order that help prints.
std::vector<std::string> ConsoleCommandSet::words() const {
  std::vector<std::string> words;
  for (const auto& command : commands_) words.push_back(command.word);
  std::sort(words.begin(), words.end());
  return words;
}

void ConsoleCommandSet::print_help(ConsolePrinter& out) const {
  // The first pass finds the longest call, the second pads every call to it. The longest is now
  // "long-id <request-id> <value>" with 28 characters, so "help [command]" with 14 gets 14 spaces
  // of padding and then the two that separate the columns.
  std::size_t width = 0;
  for (const auto& command : commands_) width = std::max(width, command.call().size());
  for (const auto& command : commands_) {
    out.print_line(fmt::format("{:<{}}  {}", command.call(), width, command.meaning));
  }
}

// A blank line and an unknown command have outcomes of their own, and the exit word gives kExit or
// kExitNow for the caller to act on. Everything else is kDone, including wrong usage and a command
// that failed.
ConsoleCommandSet::Outcome ConsoleCommandSet::run_line(std::string_view line,
                                                       ConsolePrinter& out) const {
  const std::vector<std::string> words = split(line);
  if (words.empty()) return Outcome::kEmpty;
  // Only the command word is folded; the arguments reach the handler as typed.
  const std::string word = lower(words.front());
  const auto found = std::find_if(commands_.begin(), commands_.end(),
                                  [&](const ConsoleCommand& c) { return c.word == word; });
  if (found == commands_.end()) {
    // A first word of digits and minus signs most likely means the command was left out, so it
    // gets a clearer hint. The outcome is the same either way.
    const bool number = words.front().find_first_not_of("0123456789-") == std::string::npos;
    out.print_line(number ? fmt::format("A command starts with a word, not '{}'; type help.",
                                        ConsoleTable::cell_text(words.front(), 24))
                          : fmt::format("Unknown command '{}'; type help for the list.",
                                        ConsoleTable::cell_text(words.front(), 24)));
    return Outcome::kUnknown;
  }
  const Args args(words.begin() + 1, words.end());
  // help needs 0 arguments and allows 1 more, so it takes 0 or 1; fetch-c takes exactly 2.
  // Handlers index their arguments without checking and rely on this test.
  if (args.size() < found->argument_count ||
      args.size() > found->argument_count + found->optional_arguments) {
    out.print_line("Usage: " + found->usage());
    return Outcome::kDone;
  }
  // Must come before the call below, since calling an empty std::function throws.
  if (!found->run) {  // the exit word
    if (args.empty()) return Outcome::kExit;
    if (lower(args[0]) == "now") return Outcome::kExitNow;
    out.print_line("Usage: " + found->usage());
    return Outcome::kDone;
  }
  try {
    found->run(args, out);
  } catch (const BadArgument& e) {
    out.print_line(fmt::format("{}. Usage: {}", e.what(), found->usage()));
  } catch (const std::exception& e) {
    runtime::get_logger("ops.console")
        .error(fmt::format("Console command {} failed: {}", found->word, e.what()));
    out.print_line(
        fmt::format("{} failed: {}", found->word, ConsoleTable::cell_text(e.what(), 200)));
  } catch (...) {
    runtime::get_logger("ops.console").error("Console command " + found->word + " failed");
    out.print_line(found->word + " failed.");
  }
  return Outcome::kDone;
}

}  // namespace pacenet::ops
