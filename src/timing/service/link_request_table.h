#pragma once
// The requests of the link command service and how each goes over the link: which send
// operation of TimingLinkSession builds it (and so which command class), which reply answers it,
// which listener waits for that reply, and how many of the caller's time-outs the wait may take.
// This table is the one place of that mapping; the service sends and waits only through it.
//
//   request            send operation (command)          reply event / listener        wait
//   summary            send_command56(0, true)           LinkSummaryReplyEvent          1x
//                      (Command56)                       SummaryReplyListener, no id
//   by first key       send_fetch_a(id, true)            LinkRecordReplyEvent           1x
//                      (FetchCommandA)                   FirstKeyReplyListener
//   by second key      send_fetch_b(id, true)            LinkSecondKeyReplyEvent        1x
//                      (FetchCommandB)                   SecondKeyReplyListener
//   live subscription  send_fetch_d(id, flag)            LinkLiveReplyEvent             1x
//                      (FetchCommandD); its sequence     LiveReplyListener
//                      number is the subscription handle
//   first detail       send_fetch_e(id, true)            LinkEntryReplyEvent            1x
//                      (FetchCommandE)                   EntryReplyListener
//   second detail      send_fetch_a(id, true)            LinkRecordReplyEvent           1x
//                      (FetchCommandA, for the record)   FirstKeyReplyListener
//   third detail       send_command49(id, 1)             LinkValueReplyEvent (the       5x
//                      (Command49)                       record's value list)
//                                                        ValueReplyListener
//   per entry          send_fetch_c(id, entry, true)     LinkDetailReplyEvent           2x
//                      (FetchCommandC)                   DetailReplyListener
//   cancel for id      send_command(id, handle)          none                           -
//                      (LongIdCommand naming the handle)
//   cancel             send_command(handle)              none                           -
//                      (LongIdCommand naming the handle)
//
// Every fetch command carries the record id as its request id; the replies name the request id
// of the command they answer, which is how a listener with an expected id tells its reply from
// another's. The summary goes out under request id 0: it waits for any summary on its session.
//
// Thread-safety: constant data and stateless functions.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/clock.h"
#include "timing/link/timing_link_session.h"
#include "timing/service/link_reply_listener.h"

namespace pacenet::timing {

enum class LinkRequest : std::uint8_t {
  kSummary,
  kByFirstKey,
  kBySecondKey,
  kLiveSubscription,
  kFirstDetail,
  kSecondDetail,
  kThirdDetail,
  kPerEntry,
  kCancelForId,
  kCancel,
};

// The values a request is built from; each request reads the ones its row names.
struct LinkRequestArgs {
  std::int64_t record_id = 0;
  std::int64_t value = 0;  // the entry number, or the handle to cancel
  bool flag = true;        // the fetch commands' reply flag
};

struct LinkRequestRow {
  LinkRequest request;
  std::string_view name;     // for log lines and error messages
  std::string_view command;  // the message name of the command class sent
  std::string_view reply;    // what answers it; empty when nothing does
  int wait_factor;           // the wait, in multiples of the caller's time-out
  // Queues the request; the sequence number given to it, none when the session dropped it.
  // Throws CommandEncodingException as the session's send operations do.
  std::optional<std::int32_t> (*send)(TimingLinkSession& session, const LinkRequestArgs& args);
  // A listener for the reply to a request for `record_id`; null for requests nothing answers.
  std::shared_ptr<OneShotReplyListener> (*make_listener)(std::shared_ptr<TimingLinkSession> session,
                                                         std::int64_t record_id,
                                                         runtime::Clock& clock);
};

namespace link_request_detail {

template <class L, bool kById>
std::shared_ptr<OneShotReplyListener> listener_of(std::shared_ptr<TimingLinkSession> session,
                                                  std::int64_t record_id, runtime::Clock& clock,
                                                  std::string_view reply) {
  std::optional<std::int64_t> id;
  if constexpr (kById) id = record_id;
  return std::make_shared<L>(std::move(session), id, clock, std::string(reply));
}

}  // namespace link_request_detail

// The request id under which the summary request goes out.
inline constexpr std::int64_t kSummaryRequestId = 0;

// In the order of LinkRequest.
inline constexpr std::array<LinkRequestRow, 10> kLinkRequestTable{{
    {LinkRequest::kSummary, "summary request", "Command56", "summary reply", 1,
     [](TimingLinkSession& s, const LinkRequestArgs&) {
       return s.send_command56(kSummaryRequestId, true);
     },
     [](std::shared_ptr<TimingLinkSession> s, std::int64_t id, runtime::Clock& c) {
       return link_request_detail::listener_of<SummaryReplyListener, false>(std::move(s), id, c,
                                                                            "summary reply");
     }},
    {LinkRequest::kByFirstKey, "request by first key", "FetchCommandA", "first-key reply", 1,
     [](TimingLinkSession& s, const LinkRequestArgs& a) {
       return s.send_fetch_a(a.record_id, a.flag);
     },
     [](std::shared_ptr<TimingLinkSession> s, std::int64_t id, runtime::Clock& c) {
       return link_request_detail::listener_of<FirstKeyReplyListener, true>(std::move(s), id, c,
                                                                            "first-key reply");
     }},
    {LinkRequest::kBySecondKey, "request by second key", "FetchCommandB", "second-key reply", 1,
     [](TimingLinkSession& s, const LinkRequestArgs& a) {
       return s.send_fetch_b(a.record_id, a.flag);
     },
     [](std::shared_ptr<TimingLinkSession> s, std::int64_t id, runtime::Clock& c) {
       return link_request_detail::listener_of<SecondKeyReplyListener, true>(std::move(s), id, c,
                                                                             "second-key reply");
     }},
    {LinkRequest::kLiveSubscription, "live subscription", "FetchCommandD", "live-results reply", 1,
     [](TimingLinkSession& s, const LinkRequestArgs& a) {
       return s.send_fetch_d(a.record_id, a.flag);
     },
     [](std::shared_ptr<TimingLinkSession> s, std::int64_t id, runtime::Clock& c) {
       return link_request_detail::listener_of<LiveReplyListener, true>(std::move(s), id, c,
                                                                        "live-results reply");
     }},
    {LinkRequest::kFirstDetail, "first detail request", "FetchCommandE", "first detail reply", 1,
     [](TimingLinkSession& s, const LinkRequestArgs& a) {
       return s.send_fetch_e(a.record_id, a.flag);
     },
     [](std::shared_ptr<TimingLinkSession> s, std::int64_t id, runtime::Clock& c) {
       return link_request_detail::listener_of<EntryReplyListener, true>(std::move(s), id, c,
                                                                         "first detail reply");
     }},
    {LinkRequest::kSecondDetail, "second detail request", "FetchCommandA", "second detail reply", 1,
     [](TimingLinkSession& s, const LinkRequestArgs& a) {
       return s.send_fetch_a(a.record_id, a.flag);
     },
     [](std::shared_ptr<TimingLinkSession> s, std::int64_t id, runtime::Clock& c) {
       return link_request_detail::listener_of<FirstKeyReplyListener, true>(std::move(s), id, c,
                                                                            "second detail reply");
     }},
    {LinkRequest::kThirdDetail, "third detail request", "Command49", "third detail reply", 5,
     [](TimingLinkSession& s, const LinkRequestArgs& a) {
       return s.send_command49(a.record_id, a.flag ? 1 : 0);
     },
     [](std::shared_ptr<TimingLinkSession> s, std::int64_t id, runtime::Clock& c) {
       return link_request_detail::listener_of<ValueReplyListener, true>(std::move(s), id, c,
                                                                         "third detail reply");
     }},
    {LinkRequest::kPerEntry, "per-entry request", "FetchCommandC", "per-entry reply", 2,
     [](TimingLinkSession& s, const LinkRequestArgs& a) {
       return s.send_fetch_c(a.record_id, a.value, a.flag);
     },
     [](std::shared_ptr<TimingLinkSession> s, std::int64_t id, runtime::Clock& c) {
       return link_request_detail::listener_of<DetailReplyListener, true>(std::move(s), id, c,
                                                                          "per-entry reply");
     }},
    {LinkRequest::kCancelForId, "cancel for id", "LongIdCommand", "", 0,
     [](TimingLinkSession& s, const LinkRequestArgs& a) {
       return s.send_command(a.record_id, a.value);
     },
     nullptr},
    {LinkRequest::kCancel, "cancel", "LongIdCommand", "", 0,
     [](TimingLinkSession& s, const LinkRequestArgs& a) { return s.send_command(a.value); },
     nullptr},
}};

constexpr const LinkRequestRow& link_request_row(LinkRequest request) {
  return kLinkRequestTable[static_cast<std::size_t>(request)];
}

// Every row sits at the place of its request.
static_assert([] {
  for (std::size_t i = 0; i < kLinkRequestTable.size(); ++i) {
    if (static_cast<std::size_t>(kLinkRequestTable[i].request) != i) return false;
  }
  return true;
}());

}  // namespace pacenet::timing
