#pragma once
// Hands cloud transfer objects to the WebSocket channel: each call serialises one object to JSON
// text (with the type's nlohmann to_json) and sends it as one text frame.
//
// Thread-safety: as CloudSocketHolder::send_text, which serialises the sends.

#include <nlohmann/json.hpp>

#include "cloud/cloud_socket_holder.h"

namespace pacenet::cloud {

class CloudSocketPublisher {
 public:
  // `holder` must outlive the publisher.
  explicit CloudSocketPublisher(CloudSocketHolder& holder) : holder_(holder) {}

  // Sends `object` as JSON. Throws CloudChannelException as CloudSocketHolder::send_text does.
  template <class T>
  void publish(const T& object) {
    publish_json(nlohmann::json(object));
  }

  // Sends `json` as its compact text. Bytes that are not UTF-8 in its strings become U+FFFD, as
  // the link side does with malformed text, so that one bad name cannot hold up the queue.
  void publish_json(const nlohmann::json& json);

 private:
  CloudSocketHolder& holder_;
};

}  // namespace pacenet::cloud
