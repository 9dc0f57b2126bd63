// The typed requests of the event interface and the lookup queries against the fake cloud's API:
// their addresses, parameters, headers and bodies, the reading of the answers into records, and
// answers that cannot be read.

#include "cloud/cloud_event_api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "cloud/cloud_api_exception.h"
#include "cloud/cloud_lookup_client.h"
#include "http_test_bed.h"

namespace pacenet::cloud {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Failure = CloudApiException::Failure;

// Adds an account to the fake API and stores a credential with the same token, so the requests go
// out as a logged-in user. Both clients under test work through the one HTTP client of the test
// bed.
class CloudEventApiClientTest : public HttpTestBed {
 protected:
  CloudEventApiClientTest() : events_(http()), lookups_(http()) {
    api().add_account("anna", "pw", "token-of-anna");
    store_credential("anna", "token-of-anna");
  }
  // Returns a copy, so it stays valid when further requests are recorded. At least one request
  // must have been made.
  tools::RecordedRequest last_request() { return cloud_.http_requests().back(); }

  CloudEventApiClient events_;
  CloudLookupClient lookups_;
};

// Builds an expected item in one expression for ElementsAre, because the constructor takes only
// kind and value and the entries have to be set afterwards.
CloudKindValueItemA item_a(CloudItemKindA kind, std::int64_t value,
                           std::vector<std::string> entries = {}) {
  CloudKindValueItemA item(kind, value);
  item.entries = std::move(entries);
  return item;
}

CloudKindValueItemB item_b(CloudItemKindB kind, std::int64_t value,
                           std::vector<std::string> entries = {}) {
  CloudKindValueItemB item(kind, value);
  item.entries = std::move(entries);
  return item;
}

// The default value of 1 matters beyond construction: an item that comes without a value keeps it,
// as the FINISHED item in the event counts test does.
TEST(CloudKindValueItemTest, ANewItemStartsWithValueOneAndItsDefaultKind) {
  const CloudKindValueItemA a;
  EXPECT_EQ(a.kind, CloudItemKindA::kRegistered);
  EXPECT_EQ(a.value, 1);
  EXPECT_THAT(a.entries, IsEmpty());
  const CloudKindValueItemB b;
  EXPECT_EQ(b.kind, CloudItemKindB::kAll);
  EXPECT_EQ(b.value, 1);
  const CloudKindValueItemB made(CloudItemKindB::kWomen, 7);
  EXPECT_EQ(made.kind, CloudItemKindB::kWomen);
  EXPECT_EQ(made.value, 7);
}

TEST(CloudKindValueItemTest, AValueIsReadOnlyAsAWholeNumberOf64Bits) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> read;  // none: the answer is refused
  };
  // The first two numbers are the ends of the 64-bit range and must be read exactly. A null is
  // refused, which differs from a missing value: that one leaves the default of 1.
  const Case cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0", 0},
      {"9223372036854775808", std::nullopt},   // one past the largest
      {"18446744073709551615", std::nullopt},  // would wrap to -1
      {"1e300", std::nullopt},                 // converting it is undefined
      {"2.5", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    // The number is pasted into the JSON as text, so the reader gets exactly these digits and no
    // conversion in the test can round or wrap them first.
    const std::string body = std::string(R"([{"kind":"STARTED","value":)") + c.value + "}]";
    try {
      const auto items = CloudEventApiClient::read_items_a(body, CloudEventApiClient::kMaxCounts);
      ASSERT_TRUE(c.read.has_value()) << c.value << " was read as " << items.at(0).value;
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].value, *c.read) << c.value;
    } catch (const CloudApiException& e) {
      // A refusal is right only for the cases without an expected number, and it must be reported
      // as an invalid answer, not as some other failure.
      EXPECT_FALSE(c.read.has_value()) << c.value << ": " << e.what();
      EXPECT_EQ(e.failure(), Failure::kInvalid) << c.value;
    }
  }
}

TEST_F(CloudEventApiClientTest, EventCountsPostThePayloadAndKeepAtMostThreeItems) {
  // Four items are answered but at most three are kept, so the last one, with 99, must not appear.
  // The third has no value and is read as 1.
  api().set_json("/api/v1/events/42/counts",
                 {{{"kind", "REGISTERED"}, {"value", 120}},
                  {{"kind", "STARTED"}, {"value", 118}, {"entries", {"12", "13"}}},
                  {{"kind", "FINISHED"}},
                  {{"kind", "FINISHED"}, {"value", 99}}});
  // The pairs go into the address as its query, while the JSON text travels in the body as a
  // single multipart part named payload.
  const auto items = events_.event_counts(42, {{"lap", "2"}}, R"({"since":0})");
  EXPECT_THAT(items, ElementsAre(item_a(CloudItemKindA::kRegistered, 120),
                                 item_a(CloudItemKindA::kStarted, 118, {"12", "13"}),
                                 item_a(CloudItemKindA::kFinished, 1)));
  const auto request = last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.uri, "/api/v1/events/42/counts?lap=2");
  EXPECT_EQ(request.headers.at(CloudHttpClient::kTokenHeader), "token-of-anna");
  const auto parts = tools::parse_multipart(request);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "payload");
  EXPECT_EQ(parts[0].content, R"({"since":0})");
}

TEST_F(CloudEventApiClientTest, SegmentCountsCarryFourParametersTheFilterOnlyWhenGiven) {
  // The fake API is given the address in its encoded form, so the client must turn the space of
  // "Hill climb" into %20 to reach it.
  api().set_json("/api/v1/segments/Hill%20climb", {{{"kind", "MEN"}, {"value", 3}}});
  EXPECT_THAT(events_.segment_counts("Hill climb", "M40", 2.5, "m", "", "{}"),
              ElementsAre(item_b(CloudItemKindB::kMen, 3)));
  // With an empty filter the parameter is left out entirely, not sent as filter= with nothing
  // after it.
  EXPECT_EQ(last_request().uri, "/api/v1/segments/Hill%20climb?category=M40&distance=2.5&gender=m");
  // The distance is written in its shortest form, so 10 appears without a decimal point where 2.5
  // keeps its fraction. The colon of the filter is encoded as %3A.
  events_.segment_counts("Hill climb", "M40", 10, "m", "club:7", "{}");
  EXPECT_EQ(last_request().uri,
            "/api/v1/segments/Hill%20climb?category=M40&distance=10&gender=m&filter=club%3A7");
}

TEST_F(CloudEventApiClientTest, GroupsAndTotalsAreBodylessGetsReadWhole) {
  // Four items, two of them of the same kind, must all come back: the limit of three for event
  // counts does not hold here, and repeated kinds are not merged.
  api().set_json("/api/v1/events/7/groups", {{{"kind", "WOMEN"}, {"value", 5}},
                                             {{"kind", "MEN"}, {"value", 6}},
                                             {{"kind", "ALL"}, {"value", 11}},
                                             {{"kind", "ALL"}, {"value", 12}}});
  EXPECT_EQ(events_.event_groups(7, "compact").size(), 4u);
  auto request = last_request();
  EXPECT_EQ(request.method, "GET");
  // The view travels in a header and not in the address.
  EXPECT_EQ(request.headers.at(CloudEventApiClient::kViewHeader), "compact");
  EXPECT_EQ(request.body, "");

  api().set_json("/api/v1/events/7/totals", {{{"kind", "FINISHED"}, {"value", 80}}});
  // An empty filter leaves the address without even a question mark.
  EXPECT_THAT(events_.event_totals(7, ""), ElementsAre(item_a(CloudItemKindA::kFinished, 80)));
  EXPECT_EQ(last_request().uri, "/api/v1/events/7/totals");
  events_.event_totals(7, "wave 1");
  EXPECT_EQ(last_request().uri, "/api/v1/events/7/totals?filter=wave%201");
}

TEST_F(CloudEventApiClientTest, AnEmptyAnswerIsAnEmptyListAndAnUnreadableOneFails) {
  // The event number in the address selects the answer: 1 gives only white space, 2 an object
  // where a list is expected, 3 an unknown kind, 4 a value that is text. Every other event gets a
  // 503.
  cloud_.set_http_handler([](const tools::RecordedRequest& r) {
    if (r.uri.starts_with("/api/v1/events/1/")) return tools::HttpReply{200, {}, "  \n"};
    if (r.uri.starts_with("/api/v1/events/2/")) return tools::HttpReply{200, {}, R"({"a":1})"};
    if (r.uri.starts_with("/api/v1/events/3/")) {
      return tools::HttpReply{200, {}, R"([{"kind":"FLYING"}])"};
    }
    if (r.uri.starts_with("/api/v1/events/4/")) {
      return tools::HttpReply{200, {}, R"([{"kind":"STARTED","value":"many"}])"};
    }
    return tools::HttpReply{503, {}, "", "Busy"};
  });
  // White space alone counts as no items, not as broken JSON.
  EXPECT_THAT(events_.event_totals(1, ""), IsEmpty());
  for (std::int64_t event : {2, 3, 4}) {
    try {
      events_.event_totals(event, "");
      ADD_FAILURE() << "read event " << event;
    } catch (const CloudApiException& e) {
      EXPECT_EQ(e.failure(), Failure::kInvalid) << e.what();
    }
  }
  // Event 5 falls through to the 503. The caller must see that status and its phrase, although the
  // empty body would be an empty list under status 200.
  try {
    events_.event_groups(5, "");
    ADD_FAILURE() << "no exception";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.reason(), "Busy");
  }
}

TEST_F(CloudEventApiClientTest, ALookupPostsItsPairsAndFillsTheFourFilters) {
  // Covers the forms an option may take: a value as text or as a number (7 becomes "7"), and a
  // label that is missing and is read as empty. The categories are absent and the countries null;
  // both must give an empty list.
  api().set_json("/api/v1/lookups/3",
                 {{"events", {{{"value", "42"}, {"label", "City Run"}}}},
                  {"clubs", {{{"value", 7}, {"label", "Lakeside Runners"}}, {{"value", "8"}}}},
                  {"countries", nullptr}});
  const CloudLookupFilters filters = lookups_.query(3, {{"q", "la"}, {"limit", "10"}});
  EXPECT_THAT(filters.events, ElementsAre(CloudLookupOption{"42", "City Run"}));
  EXPECT_THAT(filters.categories, IsEmpty());
  EXPECT_THAT(filters.clubs,
              ElementsAre(CloudLookupOption{"7", "Lakeside Runners"}, CloudLookupOption{"8", ""}));
  EXPECT_THAT(filters.countries, IsEmpty());
  const auto request = last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.headers.at(CloudHttpClient::kTokenHeader), "token-of-anna");
  const auto parts = tools::parse_multipart(request);
  // Each pair becomes a part of its own, in the order given.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "q");
  EXPECT_EQ(parts[0].content, "la");
  EXPECT_EQ(parts[1].name, "limit");
  // The lookups use the shared client of the factory instead of opening one of their own.
  EXPECT_EQ(lookups_.get_client(), factory_.shared_client(true));

  // A label may be missing but a value may not: without one the whole answer is refused.
  api().set_json("/api/v1/lookups/4", {{"events", {{{"label", "no value"}}}}});
  try {
    lookups_.query(4, {});
    ADD_FAILURE() << "no exception";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.failure(), Failure::kInvalid);
  }
}

}  // namespace
}  // namespace pacenet::cloud
