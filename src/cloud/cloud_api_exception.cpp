/*
 * Builds the exception for an answer with a bad status and gives each failure kind its short name;
 * neither function keeps state.
 */
#include "cloud/cloud_api_exception.h"

namespace pacenet::cloud {

CloudApiException CloudApiException::for_status(int status, const std::string& reason,
                                                const std::string& detail) {
  // Empty parts drop out with their separators: 503, "Service Unavailable" and "busy" give "Cloud
  // service answered 503 Service Unavailable: busy", while 503 alone ends after the number.
  std::string message = "Cloud service answered " + std::to_string(status);
  if (!reason.empty()) message += " " + reason;
  if (!detail.empty()) message += ": " + detail;
  return CloudApiException(Failure::kStatus, message, status, reason);
}

const char* to_string(CloudApiException::Failure failure) {
  switch (failure) {
    case CloudApiException::Failure::kStatus:
      return "status";
    case CloudApiException::Failure::kTimeout:
      return "time-out";
    case CloudApiException::Failure::kConnect:
      return "connect";
    case CloudApiException::Failure::kTls:
      return "tls";
    case CloudApiException::Failure::kTooLarge:
      return "too large";
    case CloudApiException::Failure::kClosed:
      return "closed";
    case CloudApiException::Failure::kInvalid:
      return "invalid";
    case CloudApiException::Failure::kOther:
      return "other";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "other";
}

}  // namespace pacenet::cloud
