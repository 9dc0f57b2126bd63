// The listener's handlers called directly, on a session that is not connected (so what they queue
// is dropped and only their effect on the session and the link bus shows).

#include "timing/link/session_message_listener.h"

#include <gtest/gtest.h>

#include "timing/event_recorder.h"
#include "timing/frames/link_error_event.h"
#include "timing/link/link_ready_event.h"
#include "timing/link/link_session_event.h"
#include "timing/link/second_kind_link_session.h"

namespace pacenet::timing {
namespace {

class ListenerTest : public ::testing::Test {
 protected:
  ListenerTest() {
    recorder_.record<LinkSessionEvent>(bus_, [this](const LinkSessionEvent& e) {
      return std::string(enum_name(e.state)) + (e.session == session_ ? "" : " (other session)");
    });
    recorder_.record<LinkReadyEvent>(bus_, [](const LinkReadyEvent&) { return "ready"; });
  }
  ~ListenerTest() override { recorder_.unsubscribe(); }

  runtime::EventBus bus_{runtime::EventBus::Options::default_setup("listener-test")};
  link_test::EventRecorder recorder_;
  std::shared_ptr<TimingLinkSession> session_ = std::make_shared<SecondKindLinkSession>(
      "127.0.0.1", Poco::Net::IPAddress("127.0.0.1"), 1, bus_);
  SessionMessageListener listener_{session_, bus_};
};

TEST_F(ListenerTest, LinkEventsBecomeSessionStatesAndAnOverdueMarkerMeansGeneralMode) {
  session_->set_protocol_mode(ProtocolMode::kAwaitMarker);
  listener_.on_link_error(LinkErrorEvent(LinkErrorEvent::kMarkerTimeoutCode, "late", true, false));
  EXPECT_EQ(session_->get_protocol_mode(), ProtocolMode::kGeneral);
  listener_.on_link_error(LinkErrorEvent(LinkErrorEvent::kResyncCode, "resync", false, true));
  listener_.on_link_state(LinkStateEvent("bad frame"));
  listener_.on_link_error(LinkErrorEvent(LinkErrorEvent::kEndOfStreamCode, "closed"));
  listener_.on_link_stopped(LinkStoppedEvent{"stopped"});
  EXPECT_EQ(recorder_.wait_for(5),
            (std::vector<std::string>{"MARKER_OVERDUE", "RESYNCHRONISED", "FRAME_FAILURE",
                                      "LINK_DOWN", "CLOSED"}));
}

TEST_F(ListenerTest, TheHeaderTellsThePeerAndAMarkerWithoutOneChangesNothing) {
  listener_.on_marker(LinkMarkerMessage{});
  EXPECT_EQ(session_->get_status().peer_id, std::nullopt);
  EXPECT_EQ(recorder_.wait_for(1), std::vector<std::string>{"ready"});

  LinkHeaderMessage header;
  header.mac = {1, 2, 3, 4, 5, 6};
  header.ipv4 = {10, 0, 0, 9};
  header.name = "Finish";
  listener_.on_header(header);
  const LinkStatus status = session_->get_status();
  EXPECT_EQ(status.peer_mac, header.mac);
  EXPECT_EQ(status.peer_id, header.ipv4);
  EXPECT_EQ(status.remote_host_name, "Finish");
  EXPECT_EQ(session_->get_protocol_mode(), ProtocolMode::kAwaitMarker);
  EXPECT_EQ(session_->get_decoder(), nullptr) << "recorded only; the decoder steps by itself";
}

TEST_F(ListenerTest, DoesNothingOnceTheSessionIsGone) {
  auto gone = std::make_shared<SecondKindLinkSession>("127.0.0.1",
                                                      Poco::Net::IPAddress("127.0.0.1"), 1, bus_);
  SessionMessageListener orphan(gone, bus_);
  gone.reset();
  orphan.on_link_stopped(LinkStoppedEvent{"stopped"});
  orphan.on_marker(LinkMarkerMessage{});
  orphan.send_startup_request();
  listener_.on_link_stopped(LinkStoppedEvent{"stopped"});
  EXPECT_EQ(recorder_.wait_for(1), std::vector<std::string>{"CLOSED"}) << "only the live one";
}

}  // namespace
}  // namespace pacenet::timing
