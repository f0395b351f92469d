#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "protocol/Bytes.h"

namespace pellix::protocol {

// Collects the bytes of an outgoing message. Numbers go out little-endian,
// texts one byte per character with neither length nor terminator.
class ByteArrayBuilder {
 public:
  Bytes GetBytes() const&;
  Bytes GetBytes() &&;

  // The wire form of a UTF-8 text, one byte per character: the character
  // itself up to U+00FF, '?' above; each byte of malformed UTF-8 is one '?'.
  // Its size is the character count that a length field in front holds.
  static Bytes TextBytes(std::string_view Text);

  // Throws std::invalid_argument for a null pointer.
  void Add(const char* Text);
  // Appends TextBytes(Text).
  void Add(std::string_view Text);
  void Add(std::uint8_t Value);
  // none and empty both append nothing.
  void Add(const OptionalBytes& Array);
  void Add(const Bytes& Array);
  void Add(std::span<const std::uint8_t> Array);
  void Add(std::int16_t Value);
  void Add(std::int32_t Value);
  void Add(std::int64_t Value);
  void Add(std::uint16_t Value);
  void Add(std::uint32_t Value);
  void Add(std::uint64_t Value);
  void Add(double Value);
  void Add(float Value);

  // The argument's type decides the width on the wire, so a number that would
  // only reach an overload through promotion or narrowing must not compile.
  template <class T>
  requires std::is_arithmetic_v<T> || std::is_enum_v<T>
  void Add(T) = delete;

 private:
  void AddToByteList(std::span<const std::uint8_t> Array);
  template <class U>
  void AddLittleEndian(U Value);

  Bytes mByteList;
};

}  // namespace pellix::protocol
