#pragma once

#include <functional>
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

// The 15 entries in wire order, with every value of the device read. Throws
// when the device's version is no number. Called before anything is appended,
// so that such a failure leaves the record empty.
ClientInfoEntries MakeClientInfoEntries(const platform::DeviceInformation& device,
                                        const ClientInfoValues& values);
// Appends the entry count, runs afterCount (which may throw and so end the
// record after its count), then appends each entry: tag, 16-bit length and the
// wire form of the text, cut to what the length field holds.
void AddClientInfo(protocol::ByteArrayBuilder& builder, const ClientInfoEntries& entries,
                   const std::function<void()>& afterCount = nullptr);

}  // namespace pellix::control
