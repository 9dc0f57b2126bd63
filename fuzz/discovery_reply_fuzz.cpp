// Feeds arbitrary datagrams to the discovery reply parser: any host on the network can send one.
// Besides the sanitizers it checks that a result is either a device or a rejection, never both,
// and that the parser throws nothing.

#include <Poco/Net/IPAddress.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "timing/charset.h"
#include "timing/discovery_reply_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pacenet::timing;
  static const Poco::Net::IPAddress sender("127.0.0.1");
  const DiscoveryReplyResult result =
      DiscoveryReplyParser::parse(std::span(data, size), sender, Charset::iso_8859_1());
  if (result.accepted() == result.rejection.has_value()) std::abort();
  return 0;
}
