#pragma once
// Hand-built link frames for the frame parser tests. The bytes are put together here field by
// field, little-endian, without the code under test, so a test states the wire layout itself.

#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/logging.h"
#include "timing/bytes/byte_accumulator.h"
#include "timing/frames/frame_format_exception.h"
#include "timing/frames/incoming_message.h"
#include "timing/model/local_identity.h"

namespace pacenet::timing::frame_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::array<std::uint8_t, 4> kSessionId{0xC0, 0xFF, 0xEE, 0x01};
inline constexpr std::array<std::uint8_t, 6> kMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

inline LocalIdentity identity() {
  LocalIdentity id;
  id.mac = kMac;
  id.ipv4 = {192, 168, 1, 20};
  id.session_id = kSessionId;
  return id;
}

// Little-endian field writer.
class Le {
 public:
  Le& u8(std::uint32_t v) { return put(v, 1); }
  Le& i16(std::int32_t v) { return put(static_cast<std::uint32_t>(v), 2); }
  Le& i32(std::int64_t v) { return put(static_cast<std::uint64_t>(v), 4); }
  Le& i64(std::int64_t v) { return put(static_cast<std::uint64_t>(v), 8); }
  Le& f64(double v) { return put(std::bit_cast<std::uint64_t>(v), 8); }
  Le& zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  Le& raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  Le& raw(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // int32 length, then the bytes.
  Le& text(const std::string& s) { return i32(static_cast<std::int64_t>(s.size())).raw(s); }
  const Bytes& bytes() const { return bytes_; }
  operator Bytes() const { return bytes_; }

 private:
  Le& put(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

struct Header {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 2> tag{0x38, 0x00};
  std::array<std::uint8_t, 4> session_id = kSessionId;
  std::array<std::uint8_t, 6> mac = kMac;
  std::array<std::uint8_t, 4> source_tag{0x00, 0x00, 0x05, 0x00};  // offsets 14..17
  std::array<std::uint8_t, 4> version{0, 0, 0, 0};                 // offsets 30..33
};

// The 63 header bytes with payload length `length`.
inline Bytes header_bytes(const Header& h, std::int64_t length) {
  Bytes b{h.type, h.flags, h.tag[0], h.tag[1]};
  b.insert(b.end(), h.session_id.begin(), h.session_id.end());
  b.insert(b.end(), h.mac.begin(), h.mac.end());
  b.insert(b.end(), h.source_tag.begin(), h.source_tag.end());
  b.insert(b.end(), 12, 0xEE);  // 18..29: the sender's address, never read
  b.insert(b.end(), h.version.begin(), h.version.end());
  b.insert(b.end(), 25, 0xAB);  // 34..58: not read
  return Le().raw(b).i32(length);
}

inline Bytes frame(const Header& h, const Bytes& payload) {
  Bytes b = header_bytes(h, static_cast<std::int64_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline void append(ByteAccumulator& acc, const Bytes& bytes) { acc.write(bytes); }

inline Bytes contents(const ByteAccumulator& acc) { return acc.to_bytes(); }

// The message of type T that `parsed` holds; a test failure (and a default T) otherwise.
template <class T>
T message_as(const std::optional<IncomingMessage>& parsed) {
  if (!parsed) {
    ADD_FAILURE() << "no message";
    return T{};
  }
  if (!std::holds_alternative<T>(*parsed)) {
    ADD_FAILURE() << "a message of another type, index " << parsed->index();
    return T{};
  }
  return std::get<T>(*parsed);
}

// The FrameFormatException that `call` throws; a test failure when it throws none.
template <class Call>
std::optional<FrameFormatException> frame_failure(Call&& call) {
  try {
    call();
  } catch (const FrameFormatException& e) {
    return e;
  }
  ADD_FAILURE() << "no FrameFormatException";
  return std::nullopt;
}

// Sets a logger's level for the life of the object.
class LoggerLevel {
 public:
  LoggerLevel(const std::string& name, int level)
      : logger_(runtime::get_logger(name)), previous_(logger_.getLevel()) {
    logger_.setLevel(level);
  }
  ~LoggerLevel() { logger_.setLevel(previous_); }
  LoggerLevel(const LoggerLevel&) = delete;
  LoggerLevel& operator=(const LoggerLevel&) = delete;

 private:
  Poco::Logger& logger_;
  int previous_;
};

}  // namespace pacenet::timing::frame_test
