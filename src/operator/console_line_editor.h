#pragma once
// ConsoleLineEditor: libedit on one pair of file descriptors (the local terminal, or the slave
// side of an SSH session's pseudo-terminal): line editing, a history of the session's lines and
// tab completion of the first word from a fixed list. When the input is no terminal it reads
// plain lines.
//
// libedit keeps state of its own that is not safe for two threads (the terminal capabilities,
// the output file of its terminal writes), so every libedit call of every editor in the process
// runs under one lock, which read_line() lets go only while it waits for input. Output from other
// threads never goes into libedit: post() queues a line and wakes the reader, which prints the
// queued lines above the prompt on its own thread and redraws the line being edited.
//
// Thread-safety: read_line(), write() and the destructor belong to one thread (the console's);
// post(), resized() and interrupt() may be called from any thread.

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct editline;
struct history;

namespace pacenet::ops {

struct ConsoleLineEditorSettings {
  std::string prompt = "pacenet> ";
  // Words that tab completes at the start of a line.
  std::vector<std::string> words;
  // The terminal type to edit for (the SSH client's); empty: the process's TERM.
  std::string terminal_type;
  std::size_t history_size = 200;
  // Lines posted and not yet printed; beyond it the oldest are dropped (a burst of link events
  // must not grow the console's memory without bound).
  std::size_t max_posted = 1'000;
  // Longest line read; the rest of a longer one is dropped.
  std::size_t max_line = 4'096;
};

class ConsoleLineEditor {
 public:
  // The descriptors stay the caller's and must stay open while the editor lives. Throws
  // std::runtime_error when libedit cannot be set up.
  ConsoleLineEditor(int input_fd, int output_fd, ConsoleLineEditorSettings settings);
  ~ConsoleLineEditor();
  ConsoleLineEditor(const ConsoleLineEditor&) = delete;
  ConsoleLineEditor& operator=(const ConsoleLineEditor&) = delete;

  // The next line without its line end; none at the end of input (Ctrl-D on an empty line, the
  // input closed), on an input failure or after interrupt(). A line with text enters the history.
  std::optional<std::string> read_line();
  // Writes to the output as it is (the caller adds the line ends). Returns false when the output
  // has failed (closed terminal).
  bool write(std::string_view text);
  // Prints `line` on the editor's thread as soon as it waits for input next (or at once, if it
  // waits now).
  void post(std::string line);
  // The terminal's size has changed: the editor reads it again and redraws at its next wait for
  // input.
  void resized();
  // Ends the current and every later read_line() with none.
  void interrupt();
  bool interrupted() const { return interrupted_.load(); }
  // Whether the input is a terminal that is edited (else lines are read as they come).
  bool editing() const { return editing_; }

 private:
  static int read_char(editline* el, wchar_t* out);
  static unsigned char complete(editline* el, int ch);
  static unsigned char flush_posted(editline* el, int ch);
  static unsigned char cancel_line(editline* el, int ch);

  static char* prompt_of(editline* el);

  int read_char(wchar_t* out);
  std::vector<std::string> take_posted();
  void print_posted(bool above_prompt);
  unsigned char complete_word();

  const ConsoleLineEditorSettings settings_;
  const int input_fd_;
  const int output_fd_;
  int wake_fd_ = -1;         // eventfd: a line was posted or interrupt() was called
  std::FILE* in_ = nullptr;  // libedit's streams on duplicates of the descriptors
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  editline* el_ = nullptr;
  history* history_ = nullptr;
  bool editing_ = false;
  std::unique_lock<std::mutex>* held_ = nullptr;  // the libedit lock while read_line() runs
  std::string utf8_;                              // bytes of a character not yet complete
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> resized_{false};

  std::mutex posted_mutex_;
  std::deque<std::string> posted_;  // guarded by posted_mutex_
};

}  // namespace pacenet::ops
