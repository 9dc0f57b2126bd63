/*
 * Fetches the service's status over HTTP and turns the JSON answer into a CloudStatus.
 * fetch_status() makes the request and hands the body to read_status(), which parses it and has
 * value_of() take out each part, so an answer is accepted whole or not at all.
 */
#include "cloud/cloud_status_client.h"

#include <nlohmann/json.hpp>

#include "cloud/cloud_api_exception.h"

namespace pacenet::cloud {

namespace {

// A missing or non-string state is an error, but a missing or non-string message just leaves that
// text empty.
CloudStatusValue value_of(const nlohmann::json& answer, const char* key) {
  const auto found = answer.find(key);
  if (found == answer.end() || !found->is_object()) {
    throw CloudApiException(CloudApiException::Failure::kInvalid,
                            std::string("the status answer has no '") + key + "' object");
  }
  const auto state = found->find("state");
  if (state == found->end() || !state->is_string()) {
    throw CloudApiException(CloudApiException::Failure::kInvalid,
                            std::string("the status answer's '") + key + "' has no state");
  }
  CloudStatusValue value{state->get<std::string>(), ""};
  const auto message = found->find("message");
  if (message != found->end() && message->is_string()) value.message = message->get<std::string>();
  return value;
}

}  // namespace

CloudStatusClient::CloudStatusClient(CloudHttpClient& http, runtime::Millis timeout)
    : http_(http), timeout_(timeout) {}

CloudStatus CloudStatusClient::fetch_status() {
  return read_status(
      http_.get_text(http_.settings().status_path, {}, http_.request_config(timeout_)));
}

// Parsing is told not to throw, so malformed text comes back as a discarded value and ends in
// kInvalid. For {"service": {"state": "OK"}} the first value_of() succeeds and the second throws,
// naming 'account'.
CloudStatus CloudStatusClient::read_status(const std::string& body) {
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    throw CloudApiException(CloudApiException::Failure::kInvalid,
                            "the status answer of the cloud service is not a JSON object");
  }
  return CloudStatus{value_of(answer, "service"), value_of(answer, "account"),
                     value_of(answer, "uploads")};
}

}  // namespace pacenet::cloud
