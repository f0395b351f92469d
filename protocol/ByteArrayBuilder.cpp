#include "protocol/ByteArrayBuilder.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace pellix::protocol {

Bytes ByteArrayBuilder::GetBytes() const& { return mByteList; }

Bytes ByteArrayBuilder::GetBytes() && { return std::move(mByteList); }

void ByteArrayBuilder::Add(const char* Text) {
  if (Text == nullptr) {
    throw std::invalid_argument("Text must not be null");
  }
  Add(std::string_view(Text));
}

void ByteArrayBuilder::Add(std::string_view Text) {
  std::ranges::transform(Text, std::back_inserter(mByteList), [](char Character) {
    const auto code = static_cast<std::uint8_t>(Character);
    return code < 0x80 ? code : std::uint8_t{'?'};
  });
}

void ByteArrayBuilder::Add(std::uint8_t Value) { mByteList.push_back(Value); }

void ByteArrayBuilder::Add(const OptionalBytes& Array) {
  if (Array) {
    AddToByteList(*Array);
  }
}

void ByteArrayBuilder::Add(const Bytes& Array) { AddToByteList(Array); }

void ByteArrayBuilder::Add(std::span<const std::uint8_t> Array) { AddToByteList(Array); }

void ByteArrayBuilder::Add(std::int16_t Value) {
  AddLittleEndian(static_cast<std::uint16_t>(Value));
}

void ByteArrayBuilder::Add(std::int32_t Value) {
  AddLittleEndian(static_cast<std::uint32_t>(Value));
}

void ByteArrayBuilder::Add(std::int64_t Value) {
  AddLittleEndian(static_cast<std::uint64_t>(Value));
}

void ByteArrayBuilder::Add(std::uint16_t Value) { AddLittleEndian(Value); }

void ByteArrayBuilder::Add(std::uint32_t Value) { AddLittleEndian(Value); }

void ByteArrayBuilder::Add(std::uint64_t Value) { AddLittleEndian(Value); }

void ByteArrayBuilder::Add(double Value) { AddLittleEndian(std::bit_cast<std::uint64_t>(Value)); }

void ByteArrayBuilder::Add(float Value) { AddLittleEndian(std::bit_cast<std::uint32_t>(Value)); }

void ByteArrayBuilder::AddToByteList(std::span<const std::uint8_t> Array) {
  mByteList.insert(mByteList.end(), Array.begin(), Array.end());
}

// Shifting instead of copying memory keeps the wire order independent of the host.
template <class U>
void ByteArrayBuilder::AddLittleEndian(U Value) {
  static_assert(std::is_unsigned_v<U>);
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    mByteList.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
  }
}

}  // namespace pellix::protocol
