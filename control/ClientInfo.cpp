/*
 * Describes the device as a list of tagged texts and writes that list in wire form.
 * MakeClientInfoEntries gathers the texts, and AddClientInfo then writes the entry count followed
 * by tag, length and text for each. Keeping the steps apart means that a failure while gathering
 * leaves the caller's builder untouched.
 */
#include "control/ClientInfo.h"

#include <algorithm>
#include <cstdint>

namespace pellix::control {
namespace {

using protocol::ClientInfoEnum;

// The length field of a description entry is signed 16-bit.
constexpr std::size_t kMaxEntryText = 32767;

void AddEntry(protocol::ByteArrayBuilder& builder, ClientInfoEnum tag, std::string_view text) {
  // The length is the character count, which is the size of the wire form.
  protocol::Bytes wire = protocol::ByteArrayBuilder::TextBytes(text);
  // Cut before the length is written, so the length matches the bytes that follow. Uncut, a text
  // of 40000 bytes would give a length of -25536.
  wire.resize(std::min(wire.size(), kMaxEntryText));
  builder.Add(static_cast<std::int16_t>(tag));
  builder.Add(static_cast<std::int16_t>(wire.size()));
  builder.Add(wire);
}

}  // namespace

ClientInfoEntries MakeClientInfoEntries(const platform::DeviceInformation& device,
                                        const ClientInfoValues& values) {
  const std::string version = device.DeviceFamilyVersionText();
  return {
      {ClientInfoEnum::NAME, std::string(values.deviceName)},
      {ClientInfoEnum::MAKE, device.SystemManufacturer()},
      {ClientInfoEnum::MODEL, device.SystemProductName()},
      {ClientInfoEnum::SERIAL_NUMBER, std::string(values.serialNumber)},
      {ClientInfoEnum::OS_NAME, device.OperatingSystem()},
      {ClientInfoEnum::OS_VERSION, version},
      {ClientInfoEnum::OS_SDK, "N/A"},
      {ClientInfoEnum::MAC_ADDRESS, ""},
      {ClientInfoEnum::IS_RESOURCE, values.isResource ? "true" : "false"},
      {ClientInfoEnum::CLIENT_VERSION, std::string(values.clientVersion)},
      {ClientInfoEnum::SUPPORTS_PHONE, "false"},
      {ClientInfoEnum::SUPPORTS_WIFI, "true"},
      {ClientInfoEnum::IMEI, "N/A"},
      {ClientInfoEnum::IMSI, "N/A"},
      {ClientInfoEnum::PHONE_NUMBER, std::string(values.phoneNumber)},
  };
}

void AddClientInfo(protocol::ByteArrayBuilder& builder, const ClientInfoEntries& entries,
                   const std::function<void()>& afterCount) {
  // Taken from the list itself, so a new entry needs no second change here.
  builder.Add(static_cast<std::int16_t>(entries.size()));
  // An empty function is skipped, as calling it would throw.
  if (afterCount) {
    afterCount();
  }
  for (const auto& [tag, text] : entries) {
    AddEntry(builder, tag, text);
  }
}

}  // namespace pellix::control
