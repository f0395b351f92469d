#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/Bytes.h"

namespace pellix::throughput {

// The TRAFFIC datagrams of one traffic phase: room for one series of them,
// one after another, each "TRAFFIC" and zeros. One buffer serves the whole
// phase; each datagram rewrites only its sequence and time fields.
class TrafficPacket {
 public:
  static constexpr std::string_view MARKER = "TRAFFIC";
  static constexpr std::size_t SEQUENCE_OFFSET = 7;
  static constexpr std::size_t TIME_OFFSET = 11;
  static constexpr std::size_t FIELDS_END = 19;

  // `series` datagrams of `length` bytes; throws std::length_error below 7.
  explicit TrafficPacket(std::int32_t length, std::size_t series = 1);

  // Writes both fields of datagram `index` little-endian; throws
  // std::length_error when a datagram is shorter than 19 bytes.
  void Stamp(std::size_t index, std::uint32_t sequence, std::int64_t time);
  std::size_t Length() const { return mLength; }
  // The first `count` datagrams.
  std::span<const std::uint8_t> Bytes(std::size_t count = 1) const {
    return std::span<const std::uint8_t>(mBytes).first(count * mLength);
  }

 private:
  std::size_t mLength;
  protocol::Bytes mBytes;
};

}  // namespace pellix::throughput
