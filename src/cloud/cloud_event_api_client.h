#pragma once
// CloudEventApiClient: typed requests to the cloud service's event interface, each with the
// identity headers, whose JSON answers (arrays of CloudKindValueItemA or B) become lists.
//
//   event_counts     POST events_path/<event>/counts?<query>, multipart part "payload";
//                    at most kMaxCounts items A (the field by race state)
//   segment_counts   POST segments_path/<segment>?category=&distance=&gender=[&filter=],
//                    multipart part "payload"; at most kMaxCounts items B
//   event_groups     GET events_path/<event>/groups with the header kViewHeader; items B
//   event_totals     GET events_path/<event>/totals[?filter=]; items A
//
// An empty answer body is an empty list. A request failure, a status that is not 2xx, or an
// answer that is not such an array raises CloudApiException (kInvalid for the answer).
// Requests go through the shared client of the stored trust variant (built on first use).
//
// Thread-safety: every method may be called from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/cloud_http_client.h"
#include "cloud/cloud_kind_value_item.h"

namespace pacenet::cloud {

class CloudEventApiClient {
 public:
  static constexpr std::size_t kMaxCounts = 3;
  static constexpr const char* kPayloadPart = "payload";
  static constexpr const char* kViewHeader = "X-Pacenet-View";

  // `http` must outlive the client.
  explicit CloudEventApiClient(CloudHttpClient& http);

  std::vector<CloudKindValueItemA> event_counts(std::int64_t event_id, const HttpFields& query,
                                                const std::string& payload);
  std::vector<CloudKindValueItemB> segment_counts(const std::string& segment,
                                                  const std::string& category, double distance_km,
                                                  const std::string& gender,
                                                  const std::string& filter,
                                                  const std::string& payload);
  std::vector<CloudKindValueItemB> event_groups(std::int64_t event_id, const std::string& view);
  std::vector<CloudKindValueItemA> event_totals(std::int64_t event_id, const std::string& filter);

  // The first `limit` items of an answer's body; throws CloudApiException kInvalid as above.
  static std::vector<CloudKindValueItemA> read_items_a(const std::string& body, std::size_t limit);
  static std::vector<CloudKindValueItemB> read_items_b(const std::string& body, std::size_t limit);

 private:
  CloudHttpClient& http_;
};

}  // namespace pacenet::cloud
