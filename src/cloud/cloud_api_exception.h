#pragma once
// CloudApiException: what every HTTPS client of the cloud side raises when a call to the service
// fails: an answer whose status is not 2xx (status() and reason() say which), or a failure before
// any answer came (time-out, refused connection, untrusted certificate, an answer over its size
// limit, a client already closed), told apart by failure().

#include <stdexcept>
#include <string>

namespace pacenet::cloud {

class CloudApiException : public std::runtime_error {
 public:
  enum class Failure {
    kStatus,    // the service answered with a status that is not 2xx
    kTimeout,   // no connection, no free pooled connection, or silence for too long
    kConnect,   // the connection could not be made (refused, unreachable, name not found)
    kTls,       // TLS handshake failed or the certificate was not trusted for the host
    kTooLarge,  // the answer went over its size limit
    kClosed,    // the HTTP client was closed before the request
    kInvalid,   // the request or the answer could not be used (bad address, unreadable JSON, …)
    kOther,     // any other transport failure
  };

  // A non-2xx answer: "Cloud service answered <status> <reason>" followed by `detail` when given.
  static CloudApiException for_status(int status, const std::string& reason,
                                      const std::string& detail = "");

  CloudApiException(Failure failure, const std::string& message, int status = 0,
                    std::string reason = "")
      : std::runtime_error(message),
        failure_(failure),
        status_(status),
        reason_(std::move(reason)) {}

  Failure failure() const { return failure_; }
  // The HTTP status of the answer; 0 when there was none.
  int status() const { return status_; }
  // The answer's reason phrase ("Internal Server Error"); empty when there was no answer.
  const std::string& reason() const { return reason_; }

 private:
  Failure failure_;
  int status_;
  std::string reason_;
};

// The name of a failure kind, for logs and test output.
const char* to_string(CloudApiException::Failure failure);

}  // namespace pacenet::cloud
