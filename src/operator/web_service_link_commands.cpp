/*
 * Runs a link command on the current timing session and turns the outcome into JSON. run() hands
 * the command to the service, waits there for the reply, then looks the resulting record up in the
 * store. A failed command leaves as WebLinkCommandError, whereas a failed look-up only adds a
 * field to the reply.
 */
#include "operator/web_service_link_commands.h"

#include "cloud/timing_store_service.h"
#include "timing/model/enum_table.h"
#include "timing/service/link_command_service.h"

namespace pacenet::ops {

using timing::LinkCommandException;
using timing::LinkCommandFault;
using timing::LinkQueuedEntry;

WebServiceLinkCommands::WebServiceLinkCommands(timing::LinkCommandService& service,
                                               cloud::TimingStoreService* store)
    : service_(service), store_(store) {}

std::optional<std::string> WebServiceLinkCommands::connected_host() const {
  const auto session = service_.current_session();
  if (!session) return std::nullopt;
  return session->get_host();
}

nlohmann::json WebServiceLinkCommands::run(WebLinkCommand command, std::int64_t id,
                                           std::int32_t value, runtime::Millis timeout) {
  // Held for the whole call, so the reply names the host of the session the command went to, even
  // if the link changes meanwhile.
  const auto session = service_.current_session();
  if (!session) throw WebLinkCommandError("no timing link is connected", false);
  std::optional<LinkQueuedEntry> entry;
  try {
    switch (command) {
      case WebLinkCommand::kFetchRecord:
        entry = service_.fetch_record(session, id, true, timeout);
        break;
      case WebLinkCommand::kFetchByFirstKey:
        entry = service_.fetch_record_by_first_key(session, id, timeout);
        break;
      case WebLinkCommand::kFetchBySecondKey:
        entry = service_.fetch_record_by_second_key(session, id, timeout);
        break;
      case WebLinkCommand::kFetchCounted:
        entry = service_.fetch_record_counted(session, id, value, timeout);
        break;
      case WebLinkCommand::kFetchFull:
        entry = service_.fetch_record_full(session, id, value, timeout);
        break;
    }
  } catch (const LinkCommandException& e) {
    // Both faults mean that the time ran out; any other fault gives timed_out false.
    const bool timed_out =
        e.fault() == LinkCommandFault::kTimeout || e.fault() == LinkCommandFault::kDeadline;
    throw WebLinkCommandError(
        std::string(e.what()) + " (" + std::string(timing::enum_name(e.fault())) + ")", timed_out);
  } catch (const std::exception& e) {
    throw WebLinkCommandError(e.what(), false);
  }
  nlohmann::json reply{{"host", session->get_host()}, {"queued", entry.has_value()}};
  // No entry is a normal outcome: the reply then holds only host and queued = false.
  if (!entry) return reply;
  reply["queue_entry_id"] = entry->entry_id;
  reply["record_id"] = entry->record_id;
  // The entry already exists, so a store error must not fail the command; the ids stay in the
  // reply beside record_error.
  if (store_ != nullptr) {
    try {
      if (const auto record = store_->find(entry->record_id)) {
        reply["record_kind"] = std::string(timing::enum_name(record->kind));
        // The false argument makes parse return a discarded value instead of throwing, so a body
        // that is not JSON is shown as a plain string.
        auto body = nlohmann::json::parse(record->body, nullptr, false);
        reply["record"] = body.is_discarded() ? nlohmann::json(record->body) : body;
      }
    } catch (const std::exception& e) {
      reply["record_error"] = e.what();
    }
  }
  return reply;
}

}  // namespace pacenet::ops
