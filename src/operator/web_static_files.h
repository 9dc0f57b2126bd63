#pragma once
// WebStaticFiles: serves the files under web/static at /static/… . A request path is taken apart
// into its segments and refused (404, nothing read) when any segment is empty, "." or "..", holds
// a backslash or a NUL, or starts with a dot; the file found must also lie inside the root once
// symbolic links are resolved, must be a regular file and no larger than the limit.
//
// Thread-safety: immutable after construction; serve() is safe from any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "operator/web_exchange.h"

namespace pacenet::ops {

class WebStaticFiles {
 public:
  static constexpr std::size_t kMaxFileBytes = 4 << 20;

  // `root` need not exist (then every request is 404).
  explicit WebStaticFiles(std::filesystem::path root);

  // The file for `relative` (the request path after "/static/"), or none (see the header
  // comment).
  std::optional<std::filesystem::path> resolve(std::string_view relative) const;
  // Answers the exchange with the file for `relative`, or 404.
  void serve(WebExchange& exchange, std::string_view relative) const;

  static std::string content_type_of(const std::filesystem::path& file);

 private:
  std::filesystem::path root_;  // canonical when it exists
};

}  // namespace pacenet::ops
