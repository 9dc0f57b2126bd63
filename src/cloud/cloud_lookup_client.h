#pragma once
// CloudLookupClient: query requests to the cloud service whose answers fill the result filters of
// the local web interface (events, categories, clubs, countries).
//
// A query is a POST of base_url + lookup_path/<list id> with the identity headers and a multipart
// form of the query's pairs; the answer is JSON {"events": [{"value": …, "label": …}, …],
// "categories": […], "clubs": […], "countries": […]}, a missing list being empty.
// Requests go through the shared client of the stored trust variant (built on first use).
//
// Thread-safety: every method may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud_http_client.h"

namespace pacenet::cloud {

struct CloudLookupOption {
  std::string value;
  std::string label;
  friend bool operator==(const CloudLookupOption&, const CloudLookupOption&) = default;
};

// The four result filters of the web interface.
struct CloudLookupFilters {
  std::vector<CloudLookupOption> events;
  std::vector<CloudLookupOption> categories;
  std::vector<CloudLookupOption> clubs;
  std::vector<CloudLookupOption> countries;
};

class CloudLookupClient {
 public:
  // `http` must outlive the client.
  explicit CloudLookupClient(CloudHttpClient& http);

  // The shared client of the stored trust variant.
  std::shared_ptr<HttpClient> get_client();
  // Throws CloudApiException for a failed request, a status that is not 2xx, or an answer that is
  // not of the form above (kInvalid).
  CloudLookupFilters query(std::int64_t list_id, const HttpFields& pairs);
  // The filters of an answer's body; throws CloudApiException kInvalid as query().
  static CloudLookupFilters read_filters(const std::string& body);

 private:
  CloudHttpClient& http_;
};

}  // namespace pacenet::cloud
