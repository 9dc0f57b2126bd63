/*
 * Fetches the version text over HTTP, reads it out of the JSON body, parses it and compares it
 * with the running program's version. check_for_update() runs these steps in order and turns a
 * failure into a log line. Its outcome lies in an atomic flag and in latest_ under mutex_, so
 * other threads can read it while a check runs.
 */
#include "cloud/cloud_version_client.h"

#include <Poco/Logger.h>

#include <nlohmann/json.hpp>

#include "cloud/cloud_api_exception.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

CloudVersionClient::CloudVersionClient(CloudHttpClient& http, runtime::Millis timeout)
    : http_(http), timeout_(timeout), log_(runtime::get_logger("cloud.version")) {}

std::optional<std::string> CloudVersionClient::fetch_version() {
  return read_version(http_.get_text(http_.settings().version_path, {{"product", kProduct}},
                                     http_.request_config(timeout_)));
}

std::optional<std::string> CloudVersionClient::read_version(const std::string& body) {
  // The false argument turns parse exceptions off: broken JSON comes back as a discarded value and
  // gets the same kInvalid as an array or a bare string.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    throw CloudApiException(CloudApiException::Failure::kInvalid,
                            "the version answer of the cloud service is not a JSON object");
  }
  const auto found = json.find(kVersionKey);
  // A missing key and a value of another type, such as the number 2, both count as no version
  // named and not as an error.
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<CloudVersion> CloudVersionClient::parse_version(std::string_view text) const {
  auto version = CloudVersion::parse(text);
  if (!version) {
    log_.warning("The cloud service offers version '%s', which is not a version number",
                 std::string(text));
  }
  return version;
}

bool CloudVersionClient::check_for_update(const timing::AppInfo& app_info,
                                          std::stop_token stop) noexcept {
  try {
    std::optional<std::string> text;
    // The conventions' three attempts, 3 s apart: a service busy for a moment still answers.
    if (!http_.retry_three_times(
            [&] {
              // The text leaves the lambda by reference, because the return value just says that
              // the fetch went through.
              text = fetch_version();
              return true;
            },
            stop)) {
      if (stop.stop_requested()) {
        log_.information("Version check given up: the relay is stopping");
      } else {
        log_.warning("Version check skipped: the cloud service did not answer");
      }
      return update_available();
    }
    if (!text) {
      log_.information("The cloud service names no program version");
      return update_available();
    }
    const auto offered = parse_version(*text);
    if (!offered) return update_available();
    {
      // The lock covers the assignment alone, so latest() does not wait for the request. The
      // offered version is kept even when it is not newer.
      std::lock_guard lock(mutex_);
      latest_ = offered;
    }
    const timing::DottedVersion running = app_info.version_number();
    if (offered->is_newer_than(running)) {
      update_available_.store(true);
      log_.information("Version %s is available (running %s)", offered->to_string(),
                       app_info.get_version_text());
    } else {
      log_.information("Version %s is the latest", app_info.get_version_text());
    }
  } catch (const std::exception& e) {
    log_.warning("Version check skipped: %s", std::string(e.what()));
  } catch (...) {
    log_.warning("Version check skipped after an unknown failure");
  }
  return update_available();
}

std::optional<CloudVersion> CloudVersionClient::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

}  // namespace pacenet::cloud
