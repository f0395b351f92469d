#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/Bytes.h"
#include "protocol/Decimal128.h"

namespace pellix::protocol {

// Reads little-endian values in turn from its own copy of a received array.
// A fixed-width read with too few bytes left throws std::out_of_range and
// leaves the read position where it was.
class ByteArrayParser {
 public:
  // Throws std::invalid_argument("Empty Byte Array ") for none; an empty array is fine.
  explicit ByteArrayParser(const OptionalBytes& Array);

  // Up to Count bytes: whatever is left when fewer remain. Throws
  // std::invalid_argument for a negative Count.
  Bytes ReadBytes(std::int32_t Count);
  std::uint8_t ReadByte();
  std::int16_t ReadInt16();
  std::int32_t ReadInt32();
  std::int64_t ReadInt64();
  std::uint16_t ReadUInt16();
  std::uint32_t ReadUInt32();
  std::uint64_t ReadUInt64();
  double ReadDouble();
  Decimal128 ReadDecimal();
  double ReadDouble64();
  float ReadSingle();

 private:
  void Require(std::size_t Width) const;
  template <class U>
  U ReadLittleEndian();

  Bytes m_ArrayStream;
  std::size_t m_Position = 0;
};

}  // namespace pellix::protocol
