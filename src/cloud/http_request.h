#pragma once
// The plain values an HttpClient works with: the per-request configuration (the three time-outs,
// redirects, the answer's size limit), one request with its body, and one answer.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/clock.h"

namespace pacenet::cloud {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using HttpFields = std::vector<std::pair<std::string, std::string>>;

// Copied from HttpClientFactory::build_request_config() and adjusted per call.
struct HttpRequestConfig {
  // TCP connect and TLS handshake together.
  runtime::Millis connect_timeout{30'000};
  // How long a request waits for one of the client's connections when all are in use.
  runtime::Millis connection_request_timeout{30'000};
  // How long the connection may stay silent (nothing sent, nothing received) once it is open.
  runtime::Millis socket_timeout{30'000};
  // 0: a redirect is an answer like any other (the caller sees its 3xx status).
  int max_redirects = 0;
  // An answer body above this fails the request (CloudApiException kTooLarge).
  std::size_t max_body_bytes = 16u << 20;
};

// Bytes sent as they are, with their content type.
struct HttpBytesBody {
  std::string bytes;
  std::string content_type;
};

// application/x-www-form-urlencoded name=value pairs, in order.
struct HttpFormBody {
  HttpFields fields;
};

// A file part of a multipart form; the file is streamed from disk while the request is sent.
struct HttpFilePart {
  std::string name;
  std::filesystem::path file;
  std::string file_name;  // the name the service sees
  std::string content_type = "application/octet-stream";
};

// multipart/form-data: the text parts in order, then the file parts.
struct HttpMultipartBody {
  HttpFields text_parts;
  std::vector<HttpFilePart> file_parts;
};

using HttpBody = std::variant<std::monostate, HttpBytesBody, HttpFormBody, HttpMultipartBody>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  HttpBody body;
  HttpRequestConfig config;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  HttpHeaders headers;  // of the final answer, in order
  std::string body;     // empty for a download to a file

  bool ok() const { return status >= 200 && status < 300; }
  // The first header of that name (compared without regard to case); empty when absent.
  std::string header(const std::string& name) const;
};

}  // namespace pacenet::cloud
