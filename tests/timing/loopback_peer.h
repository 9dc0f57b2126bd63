#pragma once
// A plain TCP peer on 127.0.0.1 for the link tests: it listens on an ephemeral port, accepts one
// connection and lets the test send, receive, stop reading, close or reset it. Every wait has a
// deadline.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace pacenet::timing::link_test {

class LoopbackPeer {
 public:
  LoopbackPeer() : server_(Poco::Net::SocketAddress("127.0.0.1", 0)) {}

  std::uint16_t port() const { return server_.address().port(); }

  // Accepts the relay's connection; a test failure when none comes within 10 s.
  bool accept() {
    if (!server_.poll(Poco::Timespan(10, 0), Poco::Net::Socket::SELECT_READ)) {
      ADD_FAILURE() << "no connection";
      return false;
    }
    client_ = server_.acceptConnection();
    client_->setReceiveTimeout(Poco::Timespan(10, 0));
    return true;
  }

  void send(const std::vector<std::uint8_t>& bytes) {
    client_->sendBytes(bytes.data(), static_cast<int>(bytes.size()));
  }

  // Exactly `count` bytes, or fewer (a test failure) when the 10 s receive time-out passes.
  std::vector<std::uint8_t> receive(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t got = 0;
    try {
      while (got < count) {
        const int n = client_->receiveBytes(bytes.data() + got, static_cast<int>(count - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    } catch (const Poco::Exception& e) {
      ADD_FAILURE() << e.displayText();
    }
    EXPECT_EQ(got, count);
    bytes.resize(got);
    return bytes;
  }

  // True when the relay closed its side: a read sees the end of the stream.
  bool sees_end_of_stream() {
    std::uint8_t byte = 0;
    try {
      return client_->receiveBytes(&byte, 1) == 0;
    } catch (const Poco::Exception&) {
      return true;
    }
  }

  // The socket's receive buffer shrinks so that a relay that writes much soon blocks.
  void stop_reading() { client_->setReceiveBufferSize(4096); }
  void close() { client_->close(); }
  // Closes with a reset instead of an orderly end.
  void reset() {
    client_->setLinger(true, 0);
    client_->close();
  }

 private:
  Poco::Net::ServerSocket server_;
  std::optional<Poco::Net::StreamSocket> client_;
};

}  // namespace pacenet::timing::link_test
