/*
 * Takes values one after another from the front of a stored array, with m_Position marking the
 * next unread byte. Fixed-width reads go through ReadLittleEndian, which calls Require before it
 * moves the position, while ReadBytes shortens its request to what is left. The position never
 * passes the end of the array, which keeps size() - m_Position from wrapping around. Callers must
 * read the fields in the order in which they were written.
 */
#include "protocol/ByteArrayParser.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <type_traits>

namespace pellix::protocol {

namespace {

// Runs inside the member initializer, so none is refused before anything is dereferenced.
const Bytes& Required(const OptionalBytes& Array) {
  if (!Array) {
    throw std::invalid_argument("Empty Byte Array ");
  }
  return *Array;
}

}  // namespace

ByteArrayParser::ByteArrayParser(const OptionalBytes& Array) : m_ArrayStream(Required(Array)) {}

Bytes ByteArrayParser::ReadBytes(std::int32_t Count) {
  // Without this test a negative Count would become a huge size_t, and min would then hand out all
  // the remaining bytes.
  if (Count < 0) {
    throw std::invalid_argument("Count must not be negative");
  }
  // With 3 bytes left, a Count of 5 takes 3; at the end of the array the result is empty.
  const std::size_t taken =
      std::min(static_cast<std::size_t>(Count), m_ArrayStream.size() - m_Position);
  const auto first = m_ArrayStream.begin() + static_cast<std::ptrdiff_t>(m_Position);
  m_Position += taken;
  return Bytes(first, first + static_cast<std::ptrdiff_t>(taken));
}

std::uint8_t ByteArrayParser::ReadByte() { return ReadLittleEndian<std::uint8_t>(); }

std::int16_t ByteArrayParser::ReadInt16() {
  return static_cast<std::int16_t>(ReadLittleEndian<std::uint16_t>());
}

std::int32_t ByteArrayParser::ReadInt32() {
  return static_cast<std::int32_t>(ReadLittleEndian<std::uint32_t>());
}

std::int64_t ByteArrayParser::ReadInt64() {
  return static_cast<std::int64_t>(ReadLittleEndian<std::uint64_t>());
}

std::uint16_t ByteArrayParser::ReadUInt16() { return ReadLittleEndian<std::uint16_t>(); }

std::uint32_t ByteArrayParser::ReadUInt32() { return ReadLittleEndian<std::uint32_t>(); }

std::uint64_t ByteArrayParser::ReadUInt64() { return ReadLittleEndian<std::uint64_t>(); }

double ByteArrayParser::ReadDouble() {
  return std::bit_cast<double>(ReadLittleEndian<std::uint64_t>());
}

Decimal128 ByteArrayParser::ReadDecimal() {
  // Checked as a whole so that a short read takes nothing.
  Require(sizeof(Decimal128));
  // The four reads stay separate statements because their order is the order of the words on the
  // wire.
  Decimal128 value;
  value.lo = ReadUInt32();
  value.mid = ReadUInt32();
  value.hi = ReadUInt32();
  value.flags = ReadUInt32();
  return value;
}

double ByteArrayParser::ReadDouble64() { return ReadDouble(); }

float ByteArrayParser::ReadSingle() {
  return std::bit_cast<float>(ReadLittleEndian<std::uint32_t>());
}

void ByteArrayParser::Require(std::size_t Width) const {
  if (m_ArrayStream.size() - m_Position < Width) {
    throw std::out_of_range("Unable to read beyond the end of the stream.");
  }
}

template <class U>
U ByteArrayParser::ReadLittleEndian() {
  static_assert(std::is_unsigned_v<U>);
  Require(sizeof(U));
  U value = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    // The bytes 34 12 give 0x34 | (0x12 << 8) = 0x1234. The outer cast is needed because types
    // narrower than int are promoted by the operators.
    value = static_cast<U>(
        value | static_cast<U>(static_cast<U>(m_ArrayStream[m_Position + i]) << (8 * i)));
  }
  m_Position += sizeof(U);
  return value;
}

}  // namespace pellix::protocol
