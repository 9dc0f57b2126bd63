#pragma once
// LinkMessageEvent<M>: the shape of every link application event that announces one incoming
// message of a link session: the decoded message (null when an event is made field by field) and
// the session that received it. The session message listener publishes them on the link bus;
// consumers tell events apart by their exact class and compare the session by identity.
// An event of a frame that carries link data may hold the frame's DurableAck: its acknowledgement
// waits until the link-data coordinator has handled the event and its data is stored.
//
// A plain value holder; copy it freely.

#include <cstdint>
#include <memory>
#include <optional>

#include "timing/link/durable_ack.h"
#include "timing/model/query_result.h"

namespace pacenet::timing {

class TimingLinkSession;

template <class M>
struct LinkMessageEvent {
  std::shared_ptr<const M> message;
  std::shared_ptr<TimingLinkSession> session;
  std::shared_ptr<DurableAck> ack{};
};

// The request id of the command that a result table answers (a short table carries it only in
// its definition), or none when there is no message or no command was found.
inline std::optional<std::int64_t> answered_request_id(const QueryResult* result) {
  if (!result) return std::nullopt;
  std::int64_t id = result->request_id;
  if (id < 0 && result->definition) id = result->definition->request_id;
  if (id < 0) return std::nullopt;
  return id;
}

}  // namespace pacenet::timing
