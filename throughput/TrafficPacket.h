#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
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
  // std::length_error when a datagram is shorter than 19 bytes. Inline: the
  // traffic loops stamp every datagram.
  void Stamp(std::size_t index, std::uint32_t sequence, std::int64_t time) {
    if (mLength < FIELDS_END) [[unlikely]] {
      ThrowTooShort();
    }
    std::uint8_t* datagram = mBytes.data() + index * mLength;
    PutLittleEndian(datagram + SEQUENCE_OFFSET, sequence);
    PutLittleEndian(datagram + TIME_OFFSET, static_cast<std::uint64_t>(time));
  }
  std::size_t Length() const { return mLength; }
  // The first `count` datagrams.
  std::span<const std::uint8_t> Bytes(std::size_t count = 1) const {
    return std::span<const std::uint8_t>(mBytes).first(count * mLength);
  }

 private:
  // One store where the machine is little-endian.
  template <typename U>
  static void PutLittleEndian(std::uint8_t* out, U value) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &value, sizeof value);
    } else {
      for (std::size_t i = 0; i < sizeof(U); ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
      }
    }
  }
  [[noreturn]] void ThrowTooShort() const;

  std::size_t mLength;
  protocol::Bytes mBytes;
};

}  // namespace pellix::throughput
