#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DeviceInformation.h"
#include "protocol/ByteArrayBuilder.h"
#include "protocol/ClientInfoEnum.h"

namespace pellix::control {

// The values of the device description that differ between the two
// generations of the control connection; the device gives the rest.
struct ClientInfoValues {
  std::string_view deviceName;
  std::string_view serialNumber;
  bool isResource = false;
  std::string_view clientVersion;
  std::string_view phoneNumber;
};

using ClientInfoEntries = std::vector<std::pair<protocol::ClientInfoEnum, std::string>>;

// The 15 entries in wire order. Throws when the device's version is no number.
ClientInfoEntries MakeClientInfoEntries(const platform::DeviceInformation& device,
                                        const ClientInfoValues& values);
// Tag, 16-bit length and the wire form of the text, cut to what the length field holds.
void AddClientInfoEntry(protocol::ByteArrayBuilder& builder, protocol::ClientInfoEnum tag,
                        std::string_view text);

}  // namespace pellix::control
