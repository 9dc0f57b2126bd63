/*
 * Sends the event interface's requests and turns their JSON arrays into typed lists. Each request
 * method builds its address from the settings, takes the factory's request configuration, sends
 * through the shared CloudHttpClient and passes the body to items_of(), where all reading and its
 * error handling sit. The class holds nothing but the reference to that client, so calls share no
 * state here.
 */
#include "cloud/cloud_event_api_client.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "cloud/cloud_api_exception.h"

namespace pacenet::cloud {

namespace {

// Converts elements in order and stops at the limit: with a limit of 3 and an array of 5, the last
// two are never converted, so a wrong shape there raises nothing. One bad element before the limit
// fails the whole answer.
template <class Item>
std::vector<Item> items_of(const std::string& body, std::size_t limit) {
  // A blank body has to be caught here, since the parser would reject it as an error.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  try {
    const auto json = nlohmann::json::parse(body);
    // Iterating a JSON object would walk its values, so an object could pass for a list. Throwing
    // the library's own exception type sends this case through the same catch as a parse error.
    if (!json.is_array()) throw nlohmann::json::type_error::create(302, "not an array", &json);
    std::vector<Item> items;
    for (const auto& element : json) {
      if (items.size() == limit) break;
      items.push_back(element.get<Item>());
    }
    return items;
  } catch (const nlohmann::json::exception& e) {
    throw CloudApiException(CloudApiException::Failure::kInvalid,
                            std::string("unreadable answer of the event interface: ") + e.what());
  }
}

// Gives the shortest text that reads back as the same double, with a point whatever the locale:
// 21.0975 stays "21.0975" and 10.0 becomes "10". Such a text needs at most 24 characters, so the
// array is large enough.
std::string decimal(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

}  // namespace

CloudEventApiClient::CloudEventApiClient(CloudHttpClient& http) : http_(http) {}

std::vector<CloudKindValueItemA> CloudEventApiClient::read_items_a(const std::string& body,
                                                                   std::size_t limit) {
  return items_of<CloudKindValueItemA>(body, limit);
}

std::vector<CloudKindValueItemB> CloudEventApiClient::read_items_b(const std::string& body,
                                                                   std::size_t limit) {
  return items_of<CloudKindValueItemB>(body, limit);
}

std::vector<CloudKindValueItemA> CloudEventApiClient::event_counts(std::int64_t event_id,
                                                                   const HttpFields& query,
                                                                   const std::string& payload) {
  HttpRequest request;
  request.method = "POST";
  // Event 42 gives events_path + "/42/counts"; the caller's query fields are passed on as they
  // are.
  request.url = http_.url_for(
      http_.settings().events_path + "/" + std::to_string(event_id) + "/counts", query);
  request.config = http_.factory().build_request_config();
  request.body = HttpMultipartBody{{{kPayloadPart, payload}}, {}};
  return items_of<CloudKindValueItemA>(http_.send(std::move(request)).body, kMaxCounts);
}

std::vector<CloudKindValueItemB> CloudEventApiClient::segment_counts(
    const std::string& segment, const std::string& category, double distance_km,
    const std::string& gender, const std::string& filter, const std::string& payload) {
  // The gender is sent even when empty, whereas an empty filter is left out of the query
  // altogether.
  HttpFields query{{"category", category}, {"distance", decimal(distance_km)}, {"gender", gender}};
  if (!filter.empty()) query.emplace_back("filter", filter);
  HttpRequest request;
  request.method = "POST";
  // The segment is free text, unlike the numeric event ids, so it is encoded before it becomes
  // part of the path.
  request.url = http_.url_for(
      http_.settings().segments_path + "/" + CloudHttpClient::encode_component(segment), query);
  request.config = http_.factory().build_request_config();
  request.body = HttpMultipartBody{{{kPayloadPart, payload}}, {}};
  return items_of<CloudKindValueItemB>(http_.send(std::move(request)).body, kMaxCounts);
}

std::vector<CloudKindValueItemB> CloudEventApiClient::event_groups(std::int64_t event_id,
                                                                   const std::string& view) {
  HttpRequest request;
  request.url =
      http_.url_for(http_.settings().events_path + "/" + std::to_string(event_id) + "/groups");
  request.config = http_.factory().build_request_config();
  // The view travels as a header, so the address is the same for every view of an event.
  request.headers.emplace_back(kViewHeader, view);
  // SIZE_MAX means no limit in practice: a list never grows to that size, so the whole array is
  // read.
  return items_of<CloudKindValueItemB>(http_.send(std::move(request)).body, SIZE_MAX);
}

std::vector<CloudKindValueItemA> CloudEventApiClient::event_totals(std::int64_t event_id,
                                                                   const std::string& filter) {
  HttpFields query;
  if (!filter.empty()) query.emplace_back("filter", filter);
  HttpRequest request;
  request.url = http_.url_for(
      http_.settings().events_path + "/" + std::to_string(event_id) + "/totals", query);
  request.config = http_.factory().build_request_config();
  return items_of<CloudKindValueItemA>(http_.send(std::move(request)).body, SIZE_MAX);
}

}  // namespace pacenet::cloud
