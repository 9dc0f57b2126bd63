/*
 * Gathers text in memory and sends it as one file per run. A run copies the buffer, uploads the
 * copy and then removes just that much from the front. run_mutex_ is held for the whole run and
 * taken before mutex_, which covers only the short buffer accesses, so append() never waits for an
 * upload.
 */
#include "cloud/cloud_buffer_uploader.h"

#include <Poco/Logger.h>

#include "runtime/logging.h"

namespace pacenet::cloud {

CloudBufferUploader::CloudBufferUploader(CloudFileClient& client,
                                         CloudFileClient::NameSource name_source)
    : client_(client),
      name_source_(std::move(name_source)),
      log_(runtime::get_logger("cloud.files")) {}

void CloudBufferUploader::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  buffer_.append(text);
}

std::string CloudBufferUploader::buffered() const {
  std::lock_guard lock(mutex_);
  return buffer_;
}

CloudBufferUploader::Result CloudBufferUploader::run() noexcept {
  try {
    std::lock_guard run_lock(run_mutex_);
    std::string content = buffered();
    if (content.empty()) return {Outcome::kEmpty, ""};
    // The name source is asked anew in each run that has content, so a retry after a failure may
    // get another name.
    const bool uploaded =
        name_source_ ? client_.upload_file(name_source_(), content) : client_.upload_file(content);
    if (!uploaded) return {Outcome::kSkipped, ""};
    // Only appends happen meanwhile (runs are serialised), so the upload is the buffer's start.
    std::lock_guard lock(mutex_);
    // If 100 bytes were copied and 20 were appended during the upload, this removes the first 100
    // and leaves the 20.
    buffer_.erase(0, content.size());
    return {Outcome::kUploaded, ""};
  } catch (const std::exception& e) {
    log_.warning("Buffer upload failed; the text is kept for the next run: %s",
                 std::string(e.what()));
    return {Outcome::kFailed, e.what()};
  } catch (...) {
    // Needed because run() is noexcept: an exception of another type would otherwise end the
    // program.
    return {Outcome::kFailed, "unknown failure"};
  }
}

}  // namespace pacenet::cloud
