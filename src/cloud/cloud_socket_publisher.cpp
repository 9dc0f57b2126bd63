/*
 * Turns JSON into unindented text for holder_; dump() would by default throw on malformed UTF-8.
 */
#include "cloud/cloud_socket_publisher.h"

namespace pacenet::cloud {

void CloudSocketPublisher::publish_json(const nlohmann::json& json) {
  holder_.send_text(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace pacenet::cloud
