#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/Bytes.h"

namespace pellix::throughput {

// The TRAFFIC datagram of one traffic phase. One buffer serves the whole
// phase; each datagram rewrites only its sequence and time fields.
class TrafficPacket {
 public:
  static constexpr std::string_view MARKER = "TRAFFIC";
  static constexpr std::size_t SEQUENCE_OFFSET = 7;
  static constexpr std::size_t TIME_OFFSET = 11;
  static constexpr std::size_t FIELDS_END = 19;

  // "TRAFFIC" and zeros, `length` bytes; throws std::length_error below 7.
  explicit TrafficPacket(std::int32_t length);

  // Writes both fields little-endian; throws std::length_error when the
  // datagram is shorter than 19 bytes.
  void Stamp(std::uint32_t sequence, std::int64_t time);
  std::span<const std::uint8_t> Bytes() const { return mBytes; }

 private:
  protocol::Bytes mBytes;
};

}  // namespace pellix::throughput
