#include "operator/console_line_editor.h"

#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace pacenet::ops {
namespace {

// Every libedit call of the process runs under this lock (see the header).
std::mutex& libedit_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The key read_char() hands libedit to have posted lines printed; bound to flush_posted.
constexpr wchar_t kPostedKey = 0x1d;  // Ctrl-]
constexpr const wchar_t* kPostedKeyName = L"^]";
// A wait for input looks up this often even when nothing wakes it.
constexpr int kPollMs = 1'000;

std::FILE* stream_of(int fd, const char* mode) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  std::FILE* stream = ::fdopen(copy, mode);
  if (stream == nullptr) ::close(copy);
  return stream;
}

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;  // a continuation byte or no UTF-8 at all
}

wchar_t utf8_decode(const std::string& bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::uint32_t value = bytes.size() == 2   ? lead & 0x1F
                        : bytes.size() == 3 ? lead & 0x0F
                                            : lead & 0x07;
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return L'?';
    value = value << 6 | (next & 0x3F);
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return L'?';
  return static_cast<wchar_t>(value);
}

// libtinfo keeps a little memory from each terminal set-up that it never frees; that is no
// leak of ours, so the leak checker does not count it.
class TerminalSetupScope {
 public:
#if defined(__SANITIZE_ADDRESS__)
  TerminalSetupScope() { __lsan_disable(); }
  ~TerminalSetupScope() { __lsan_enable(); }
#else
  TerminalSetupScope() {}
  ~TerminalSetupScope() {}
#endif
  TerminalSetupScope(const TerminalSetupScope&) = delete;
  TerminalSetupScope& operator=(const TerminalSetupScope&) = delete;
};

ConsoleLineEditor* editor_of(editline* el) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  return static_cast<ConsoleLineEditor*>(data);
}

}  // namespace

ConsoleLineEditor::ConsoleLineEditor(int input_fd, int output_fd,
                                     ConsoleLineEditorSettings settings)
    : settings_(std::move(settings)), input_fd_(input_fd), output_fd_(output_fd) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  in_ = stream_of(input_fd, "r");
  out_ = stream_of(output_fd, "w");
  err_ = stream_of(output_fd, "w");
  std::lock_guard lock(libedit_mutex());
  TerminalSetupScope terminal_setup;
  if (wake_fd_ >= 0 && in_ != nullptr && out_ != nullptr && err_ != nullptr) {
    el_ = el_init_fd("pacenet-relay", in_, out_, err_, input_fd, output_fd, output_fd);
  }
  if (el_ == nullptr) {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (err_) std::fclose(err_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    throw std::runtime_error("the console's line editor cannot be set up");
  }
  editing_ = ::isatty(input_fd) == 1;
  el_set(el_, EL_CLIENTDATA, static_cast<void*>(this));
  if (!settings_.terminal_type.empty()) {
    el_set(el_, EL_TERMINAL, settings_.terminal_type.c_str());  // unknown: stays as it was
  }
  el_set(el_, EL_EDITOR, "emacs");
  // The terminal neither echoes nor collects lines between two reads either: what is typed while
  // a command runs (Ctrl-D too) reaches the editor as typed and is echoed once, by the editor.
  if (editing_) el_set(el_, EL_SETTY, "-x", "-echo", "-icanon", "-isig", nullptr);
  // Ctrl-C reaches the editor as a key (cancel_line), never as a signal to the relay.
  if (editing_) el_set(el_, EL_SETTY, "-d", "-isig", nullptr);
  el_set(el_, EL_PROMPT, &ConsoleLineEditor::prompt_of);
  el_set(el_, EL_GETCFN, static_cast<el_rfunc_t>(&ConsoleLineEditor::read_char));
  history_ = history_init();
  if (history_ != nullptr) {
    HistEvent event;
    ::history(history_, &event, H_SETSIZE, static_cast<int>(settings_.history_size));
    ::history(history_, &event, H_SETUNIQUE, 1);
    el_set(el_, EL_HIST, ::history, history_);
  }
  // The wide forms keep the (static) names as given; the narrow ones copy them and never free.
  el_wset(el_, EL_ADDFN, L"pacenet-complete", L"Complete a command word",
          &ConsoleLineEditor::complete);
  el_wset(el_, EL_BIND, L"^I", L"pacenet-complete", nullptr);
  el_wset(el_, EL_ADDFN, L"pacenet-posted", L"Print the lines posted meanwhile",
          &ConsoleLineEditor::flush_posted);
  el_wset(el_, EL_BIND, kPostedKeyName, L"pacenet-posted", nullptr);
  el_wset(el_, EL_ADDFN, L"pacenet-cancel", L"Drop the line being edited",
          &ConsoleLineEditor::cancel_line);
  el_wset(el_, EL_BIND, L"^C", L"pacenet-cancel", nullptr);
}

ConsoleLineEditor::~ConsoleLineEditor() {
  {
    std::lock_guard lock(libedit_mutex());
    el_end(el_);
    if (history_ != nullptr) history_end(history_);
  }
  std::fclose(in_);
  std::fclose(out_);
  std::fclose(err_);
  ::close(wake_fd_);
}

std::optional<std::string> ConsoleLineEditor::read_line() {
  if (interrupted_.load()) return std::nullopt;
  std::unique_lock lock(libedit_mutex());
  held_ = &lock;
  int count = 0;
  const char* line = el_gets(el_, &count);
  held_ = nullptr;
  if (line == nullptr || count <= 0 || interrupted_.load()) return std::nullopt;
  std::string text(line, static_cast<std::size_t>(count));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() > settings_.max_line) text.resize(settings_.max_line);
  if (history_ != nullptr && text.find_first_not_of(" \t") != std::string::npos) {
    HistEvent event;
    ::history(history_, &event, H_ENTER, text.c_str());
  }
  return text;
}

bool ConsoleLineEditor::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(output_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd writable{output_fd_, POLLOUT, 0};
      if (::poll(&writable, 1, kPollMs) < 0 && errno != EINTR) return false;
      if (interrupted_.load()) return false;
      continue;
    }
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ConsoleLineEditor::post(std::string line) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(line));
    while (posted_.size() > settings_.max_posted) posted_.pop_front();
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(wake_fd_, &one, sizeof one);
}

void ConsoleLineEditor::resized() {
  resized_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(wake_fd_, &one, sizeof one);
}

void ConsoleLineEditor::interrupt() {
  interrupted_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(wake_fd_, &one, sizeof one);
}

std::vector<std::string> ConsoleLineEditor::take_posted() {
  std::lock_guard lock(posted_mutex_);
  std::vector<std::string> lines(std::make_move_iterator(posted_.begin()),
                                 std::make_move_iterator(posted_.end()));
  posted_.clear();
  return lines;
}

void ConsoleLineEditor::print_posted(bool above_prompt) {
  const std::vector<std::string> lines = take_posted();
  if (lines.empty()) return;
  // Over the prompt line: back to its start and clear it; libedit draws it again below.
  std::string text = above_prompt ? "\r\033[K" : "";
  for (const auto& line : lines) text += line + (editing_ ? "\r\n" : "\n");
  write(text);
}

int ConsoleLineEditor::read_char(editline* el, wchar_t* out) {
  return editor_of(el)->read_char(out);
}

int ConsoleLineEditor::read_char(wchar_t* out) {
  for (;;) {
    if (interrupted_.load()) return 0;
    if (resized_.exchange(false) && editing_) {
      el_resize(el_);
      *out = kPostedKey;  // its function redraws the line
      return 1;
    }
    bool posted = false;
    {
      std::lock_guard lock(posted_mutex_);
      posted = !posted_.empty();
    }
    if (posted) {
      if (editing_) {
        *out = kPostedKey;
        return 1;
      }
      print_posted(false);
    }
    pollfd fds[2] = {{input_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (held_ != nullptr) held_->unlock();
    const int ready = ::poll(fds, 2, kPollMs);
    if (held_ != nullptr) held_->lock();
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto ignored = ::read(wake_fd_, &count, sizeof count);
    }
    if (fds[0].revents == 0) continue;
    unsigned char byte = 0;
    const ssize_t n = ::read(input_fd_, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return 0;  // end of input; EIO is a terminal hung up
    if (utf8_.empty()) {
      const std::size_t length = utf8_length(byte);
      if (length == 1) {
        *out = static_cast<wchar_t>(byte);
        return 1;
      }
      if (length == 0) {
        *out = L'?';
        return 1;
      }
    }
    utf8_ += static_cast<char>(byte);
    if (utf8_.size() == utf8_length(static_cast<unsigned char>(utf8_[0]))) {
      *out = utf8_decode(utf8_);
      utf8_.clear();
      return 1;
    }
  }
}

char* ConsoleLineEditor::prompt_of(editline* el) {
  return const_cast<char*>(editor_of(el)->settings_.prompt.c_str());
}

unsigned char ConsoleLineEditor::flush_posted(editline* el, int) {
  ConsoleLineEditor* self = editor_of(el);
  self->print_posted(true);
  return CC_REDISPLAY;
}

unsigned char ConsoleLineEditor::cancel_line(editline* el, int) {
  ConsoleLineEditor* self = editor_of(el);
  const LineInfo* line = el_line(el);
  el_cursor(el, static_cast<int>(line->lastchar - line->cursor));
  line = el_line(el);
  el_deletestr(el, static_cast<int>(line->cursor - line->buffer));
  // The dropped line stays visible, marked, and a fresh prompt follows below it.
  self->write(self->editing_ ? "^C\r\n" : "^C\n");
  return CC_REDISPLAY;
}

unsigned char ConsoleLineEditor::complete(editline* el, int) {
  return editor_of(el)->complete_word();
}

unsigned char ConsoleLineEditor::complete_word() {
  const LineInfo* line = el_line(el_);
  std::string before(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer));
  const std::size_t start = before.find_first_not_of(" \t");
  const std::string prefix = start == std::string::npos ? std::string() : before.substr(start);
  if (prefix.find_first_of(" \t") != std::string::npos) return CC_REFRESH_BEEP;  // not a first word
  std::vector<std::string> matches;
  for (const auto& word : settings_.words) {
    if (word.compare(0, prefix.size(), prefix) == 0) matches.push_back(word);
  }
  if (matches.empty()) return CC_REFRESH_BEEP;
  if (matches.size() == 1) {
    el_insertstr(el_, (matches.front().substr(prefix.size()) + " ").c_str());
    return CC_REFRESH;
  }
  std::string common = matches.front();
  for (const auto& word : matches) {
    std::size_t same = 0;
    while (same < common.size() && same < word.size() && common[same] == word[same]) ++same;
    common.resize(same);
  }
  if (common.size() > prefix.size()) {
    el_insertstr(el_, common.substr(prefix.size()).c_str());
    return CC_REFRESH;
  }
  std::string list = "\r\n";
  for (const auto& word : matches) list += word + "  ";
  write(list + "\r\n");
  return CC_REDISPLAY;
}

}  // namespace pacenet::ops
