#pragma once

#include <asio/ip/address_v4.hpp>
#include <string>

namespace pellix::platform {

// A server host as the user typed it. Construction refuses texts that are
// neither a valid host name nor an address literal.
class HostName {
 public:
  explicit HostName(std::string rawName);

  const std::string& RawName() const { return mRawName; }
  // The raw text as a dotted-decimal IPv4 address of four parts; throws otherwise.
  asio::ip::address_v4 ParseIPv4() const;

 private:
  std::string mRawName;
};

}  // namespace pellix::platform
