// Feeds arbitrary text to everything that reads an answer of the cloud service: the head of the
// answer line by line as libcurl hands it over, then the same text as the body of the status,
// version, event and lookup answers, and as a version number. Besides the sanitizers it checks
//  - a status is three digits, and the headers kept are those after the last status line, each
//    with a trimmed name that holds no ':';
//  - a version number that is read writes out to a text that reads back as the same version, and
//    the offered version has exactly its three parts;
//  - the event readers keep to their item limit;
// and that every reader fails only with CloudApiException (DottedVersion with
// std::invalid_argument): anything else escapes and counts as a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cloud/cloud_api_exception.h"
#include "cloud/cloud_event_api_client.h"
#include "cloud/cloud_lookup_client.h"
#include "cloud/cloud_status_client.h"
#include "cloud/cloud_version.h"
#include "cloud/cloud_version_client.h"
#include "cloud/http_client.h"
#include "timing/model/app_info.h"

namespace {

using namespace pacenet::cloud;
using pacenet::timing::DottedVersion;

// What the header reader trims: blanks in front, blanks and line ends at the back.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return is_blank(c) || c == '\r' || c == '\n'; }

void check_head(std::string_view text) {
  HttpResponse response;
  std::size_t lines_after_status = 0;
  int last_status = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size() - 1);
    const std::string_view line = text.substr(start, end + 1 - start);
    start = end + 1;
    if (const auto status_line = HttpClient::parse_status_line(line)) {
      if (status_line->status < 0 || status_line->status > 999) std::abort();
      if (!status_line->reason.empty() &&
          (status_line->reason.data() < line.data() ||
           status_line->reason.data() + status_line->reason.size() > line.data() + line.size())) {
        std::abort();
      }
      last_status = status_line->status;
      lines_after_status = 0;
    } else {
      ++lines_after_status;
    }
    HttpClient::read_header_line(response, line);
  }
  if (response.status != last_status) std::abort();
  if (response.headers.size() > lines_after_status) std::abort();
  for (const auto& [name, value] : response.headers) {
    if (name.find(':') != std::string::npos) std::abort();
    if (!name.empty() && (is_blank(name.front()) || is_space(name.back()))) std::abort();
    if (!value.empty() && (is_blank(value.front()) || is_space(value.back()))) std::abort();
  }
}

void check_version_text(std::string_view text) {
  try {
    const DottedVersion version = DottedVersion::parse(text);
    if (DottedVersion::parse(version.to_string()) != version) std::abort();
  } catch (const std::invalid_argument&) {
  }
  if (const auto offered = CloudVersion::parse(text)) {
    if (offered->version().parts().size() != CloudVersion::kParts) std::abort();
    if (CloudVersion::parse(offered->to_string()) != offered) std::abort();
  }
}

template <class Read>
void expect_cloud_failure_only(Read read) {
  try {
    read();
  } catch (const CloudApiException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  check_head(body);
  check_version_text(body);
  expect_cloud_failure_only([&] { CloudStatusClient::read_status(body); });
  expect_cloud_failure_only([&] {
    if (const auto text = CloudVersionClient::read_version(body)) check_version_text(*text);
  });
  expect_cloud_failure_only([&] {
    if (CloudEventApiClient::read_items_a(body, CloudEventApiClient::kMaxCounts).size() >
        CloudEventApiClient::kMaxCounts) {
      std::abort();
    }
  });
  expect_cloud_failure_only([&] {
    if (CloudEventApiClient::read_items_b(body, CloudEventApiClient::kMaxCounts).size() >
        CloudEventApiClient::kMaxCounts) {
      std::abort();
    }
  });
  expect_cloud_failure_only([&] { CloudEventApiClient::read_items_a(body, SIZE_MAX); });
  expect_cloud_failure_only([&] { CloudLookupClient::read_filters(body); });
  return 0;
}
