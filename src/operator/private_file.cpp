/*
 * One function carries a single ok flag through write, fsync and close, and the rename goes ahead
 * only if all three succeeded.
 */
#include "operator/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pacenet::ops {

std::optional<std::string> write_private_file(const std::filesystem::path& file,
                                              std::string_view text) {
  const std::filesystem::path temp = file.string() + ".new";
  ::unlink(temp.c_str());
  // O_EXCL refuses a path that already exists, so a leftover ".new" has to be unlinked first. The
  // 0600 mode takes effect only on a file that open creates.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    const std::string reason = errno != 0 ? std::strerror(errno) : "short write";
    ::unlink(temp.c_str());
    return reason;
  }
  return std::nullopt;
}

}  // namespace pacenet::ops
