/*
 * Builds the expected bytes of a device description, for tests to compare with what the code under
 * test produces. The general overload lays out a two-byte entry count, then each entry as a
 * two-byte tag, a two-byte text length and the text, numbers low byte first. The other fills in
 * the fixed tags and texts and passes them to it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FixedDeviceInformation.h"
#include "protocol/Bytes.h"

namespace pellix::control::testing {

// The device description written out by hand, entry by entry.
inline protocol::Bytes DescriptionBytes(const std::vector<std::pair<int, std::string>>& entries) {
  // Only the low byte of the count is written, so the layout holds for up to 255 entries; 15
  // entries give 0F 00.
  protocol::Bytes bytes{static_cast<std::uint8_t>(entries.size()), 0};
  for (const auto& [tag, text] : entries) {
    // For example, {1, "Acme"} becomes 01 00 04 00 and then the four letters, with no terminator.
    bytes.push_back(static_cast<std::uint8_t>(tag));
    bytes.push_back(static_cast<std::uint8_t>(tag >> 8));
    bytes.push_back(static_cast<std::uint8_t>(text.size()));
    bytes.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  return bytes;
}

inline protocol::Bytes DescriptionBytes(const std::string& name, const std::string& serial,
                                        bool resource, const std::string& version,
                                        const FixedDeviceInformation& device = {}) {
  // An empty text still takes its four header bytes. Tag 5 comes from the version argument;
  // device.version is not used.
  return DescriptionBytes({{0, name},
                           {1, device.make},
                           {2, device.model},
                           {3, serial},
                           {4, device.os},
                           {5, version},
                           {6, "N/A"},
                           {7, ""},
                           {8, resource ? "true" : "false"},
                           {9, "UWP 1.0.100"},
                           {101, "false"},
                           {102, "true"},
                           {201, "N/A"},
                           {202, "N/A"},
                           {203, ""}});
}

}  // namespace pellix::control::testing
