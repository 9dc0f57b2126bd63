#pragma once
// CloudBufferUploader: collects text (a report, a log extract) and uploads it as one file through
// the CloudFileClient when run. The buffer loses only what an upload took, and only once the
// service has it: a failed or skipped upload keeps everything for the next run, and text added
// while an upload runs stays for the next one.
//
// Thread-safety: every method may be called from any thread; runs are serialised.

#include <mutex>
#include <string>
#include <string_view>

#include "cloud/cloud_file_client.h"

namespace Poco {
class Logger;
}  // namespace Poco

namespace pacenet::cloud {

class CloudBufferUploader {
 public:
  enum class Outcome {
    kUploaded,  // the service took the content; it left the buffer
    kEmpty,     // nothing to upload
    kSkipped,   // uploads are off or nobody is logged in; the buffer is kept
    kFailed,    // the upload failed; the buffer is kept
  };
  struct Result {
    Outcome outcome;
    std::string message;  // what failed, for kFailed
  };

  // `client` must outlive the uploader; `name_source` names the file (the client's one when
  // empty).
  explicit CloudBufferUploader(CloudFileClient& client,
                               CloudFileClient::NameSource name_source = {});

  void append(std::string_view text);
  std::string buffered() const;

  // Uploads what the buffer holds now. Never throws.
  Result run() noexcept;

 private:
  CloudFileClient& client_;
  const CloudFileClient::NameSource name_source_;
  Poco::Logger& log_;

  std::mutex run_mutex_;  // one run at a time
  mutable std::mutex mutex_;
  std::string buffer_;  // guarded by mutex_
};

}  // namespace pacenet::cloud
