/*
 * Maps a request path to a regular file below a fixed root and sends it whole from memory.
 * resolve() first checks the path as text, segment by segment, then checks the real location on
 * disk, since links can only be judged there. serve() answers every refusal with the same 404, so
 * the reply does not tell why.
 */
#include "operator/web_static_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace pacenet::ops {

WebStaticFiles::WebStaticFiles(std::filesystem::path root) {
  std::error_code error;
  root_ = std::filesystem::canonical(root, error);
  if (error) root_ = std::filesystem::absolute(root).lexically_normal();
}

std::optional<std::filesystem::path> WebStaticFiles::resolve(std::string_view relative) const {
  if (relative.empty() || relative.size() > 512) return std::nullopt;
  std::filesystem::path file = root_;
  std::size_t start = 0;
  // The <= lets a trailing slash yield a last, empty segment: for "css/" the second pass starts at
  // 4, the size, and is refused. For "css/app.css" start ends at 12, past the size of 11.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view segment = relative.substr(start, end - start);
    // The explicit length 3 keeps the NUL in the set; a plain literal would end at it and drop the
    // colon. On Windows a colon can name a drive, and appending such a path would replace the
    // root.
    if (segment.empty() || segment.front() == '.' ||
        segment.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos) {
      return std::nullopt;
    }
    file /= std::string(segment);
    start = end + 1;
  }
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(file, error);
  if (error) return std::nullopt;
  // A link inside the root may still point out of it.
  const auto [root_end, real_it] =
      std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
  // All of the root's components must match. Comparing components rather than characters keeps a
  // sibling such as "static2" from passing for "static".
  if (root_end != root_.end()) return std::nullopt;
  if (!std::filesystem::is_regular_file(real, error)) return std::nullopt;
  // Exactly 4 MiB (4,194,304 bytes) still passes.
  if (std::filesystem::file_size(real, error) > kMaxFileBytes || error) return std::nullopt;
  return real;
}

std::string WebStaticFiles::content_type_of(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".txt" || ext == ".md") return "text/plain; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".json" || ext == ".map") return "application/json";
  return "application/octet-stream";
}

void WebStaticFiles::serve(WebExchange& exchange, std::string_view relative) const {
  const auto file = resolve(relative);
  if (!file) {
    exchange.send_text(404, "not found");
    return;
  }
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // Tests the file stream, which fails if the file could not be opened, for instance when it was
  // removed after resolve(). An empty file sets the fail bit on content instead, so it is still
  // sent, with an empty body.
  if (!in) {
    exchange.send_text(404, "not found");
    return;
  }
  exchange.response().set("Cache-Control", "max-age=300");
  exchange.send(200, content_type_of(*file), content.str());
}

}  // namespace pacenet::ops
