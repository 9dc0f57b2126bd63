/*
 * Sends two structs and one ready-made JSON value through the publisher over a real socket
 * channel, then checks the frames the fake cloud received, in sending order.
 */
#include "cloud/cloud_socket_publisher.h"

#include <gtest/gtest.h>

#include "cloud_test_bed.h"

namespace pacenet::cloud {
namespace {

struct LapPassing {
  int bib = 0;
  std::string name;
  std::int64_t time_ms = 0;
};

// nlohmann finds this by argument-dependent lookup, so it must stay in the namespace of
// LapPassing.
void to_json(nlohmann::json& json, const LapPassing& lap) {
  json = {{"bib", lap.bib}, {"name", lap.name}, {"time_ms", lap.time_ms}};
}

class CloudSocketPublisherTest : public CloudTestBed {};

TEST_F(CloudSocketPublisherTest, SendsEachObjectAsOneJsonText) {
  CloudSocketHolder holder(settings_for(cloud_));
  CloudSocketPublisher publisher(holder);
  publisher.publish(LapPassing{17, "Åsa Öberg", 3'723'456});
  publisher.publish(LapPassing{18, "bad \xff byte", 1});
  publisher.publish_json(nlohmann::json::array({1, "two"}));

  ASSERT_TRUE(cloud_.await_frames(3, kDeadline));
  const auto frames = cloud_.frames();
  EXPECT_EQ(nlohmann::json::parse(frames[0]),
            (nlohmann::json{{"bib", 17}, {"name", "Åsa Öberg"}, {"time_ms", 3'723'456}}));
  // A byte that is not UTF-8 becomes U+FFFD instead of failing the record.
  EXPECT_EQ(nlohmann::json::parse(frames[1]).at("name"), "bad \xEF\xBF\xBD byte");
  // Compared as raw text, which also pins the compact form without spaces.
  EXPECT_EQ(frames[2], R"([1,"two"])");
}

}  // namespace
}  // namespace pacenet::cloud
