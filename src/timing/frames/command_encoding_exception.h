#pragma once
// CommandEncodingException: an outgoing message cannot be built from the values it was given: an
// address value that is missing or not of its length (the peer not yet known), a number that
// does not fit its field, a text too long for its field, or a charset that cannot write the
// message's texts. It is thrown by the constructors and checked factories of the outgoing
// messages, so the caller learns of it when it builds (and before it queues) the message; a
// message that was built encodes without throwing.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pacenet::timing {

class CommandEncodingException : public std::runtime_error {
 public:
  // `message` names the outgoing message, `field` the value that was refused.
  CommandEncodingException(std::string_view message, std::string_view field,
                           const std::string& detail);

  const std::string& message_name() const { return message_name_; }
  const std::string& field() const { return field_; }

 private:
  std::string message_name_;
  std::string field_;
};

// `value` as the int32 field it goes into; CommandEncodingException naming `message` and `field`
// when it does not fit, rather than a wrapped number on the wire.
std::int32_t require_int32(std::string_view message, std::string_view field, std::int64_t value);

}  // namespace pacenet::timing
