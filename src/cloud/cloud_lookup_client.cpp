/*
 * Posts a lookup query as a multipart form and turns the JSON answer into the four filter lists.
 * query() builds the request from the HTTP client's settings and passes the returned body to
 * read_filters(), which needs no connection. JSON errors become a CloudApiException there, while
 * an exception from send() passes through unchanged.
 */
#include "cloud/cloud_lookup_client.h"

#include <nlohmann/json.hpp>

#include "cloud/cloud_api_exception.h"

namespace pacenet::cloud {

namespace {

std::vector<CloudLookupOption> options_of(const nlohmann::json& answer, const char* key) {
  std::vector<CloudLookupOption> options;
  const auto list = answer.find(key);
  // Only a missing or null list counts as empty; anything else that is no array makes get_ref
  // throw.
  if (list == answer.end() || list->is_null()) return options;
  for (const auto& element : list->get_ref<const nlohmann::json::array_t&>()) {
    const auto value = element.at("value");
    // A string loses its quotes and other JSON keeps its text, so "7" and 7 both give the value 7.
    options.push_back(CloudLookupOption{value.is_string() ? value.get<std::string>() : value.dump(),
                                        element.value("label", std::string())});
  }
  return options;
}

}  // namespace

CloudLookupClient::CloudLookupClient(CloudHttpClient& http) : http_(http) {}

std::shared_ptr<HttpClient> CloudLookupClient::get_client() { return http_.build_shared_client(); }

CloudLookupFilters CloudLookupClient::query(std::int64_t list_id, const HttpFields& pairs) {
  HttpRequest request;
  request.method = "POST";
  request.url = http_.url_for(http_.settings().lookup_path + "/" + std::to_string(list_id));
  request.config = http_.factory().build_request_config();
  request.body = HttpMultipartBody{pairs, {}};
  return read_filters(http_.send(std::move(request), get_client()).body);
}

CloudLookupFilters CloudLookupClient::read_filters(const std::string& body) {
  try {
    const auto answer = nlohmann::json::parse(body);
    // find() on an array or a number just gives end(), so without this check such an answer would
    // pass as four empty lists.
    if (!answer.is_object())
      throw nlohmann::json::type_error::create(302, "not an object", &answer);
    return CloudLookupFilters{options_of(answer, "events"), options_of(answer, "categories"),
                              options_of(answer, "clubs"), options_of(answer, "countries")};
  } catch (const nlohmann::json::exception& e) {
    throw CloudApiException(CloudApiException::Failure::kInvalid,
                            std::string("unreadable answer of the lookup interface: ") + e.what());
  }
}

}  // namespace pacenet::cloud
