/*
 * Appends values to one growing byte list, which GetBytes copies or moves out. Signed and
 * floating-point values first become unsigned integers of the same width, so that AddLittleEndian
 * alone decides the byte order. Text is decoded from UTF-8 character by character in TextBytes and
 * then appended like an array. The order of the Add calls is the order on the wire, and nothing
 * marks where one value ends.
 */
#include "protocol/ByteArrayBuilder.h"

#include <bit>
#include <stdexcept>
#include <utility>

namespace pellix::protocol {
namespace {

// Lies beyond the last code point, so no decoded character equals it, and above 0xFF, so TextBytes
// writes '?' for it without a separate test.
constexpr char32_t kMalformed = 0xFFFFFFFF;

// The length counts the input bytes consumed. It is at least 1 even for malformed input, which
// keeps the loop in TextBytes moving.
struct Decoded {
  char32_t codePoint;
  std::size_t length;
};

// The first character of a non-empty text; a byte that does not start a
// well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short) is
// taken alone as malformed.
Decoded DecodeUtf8(std::string_view text) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and miss
  // the range tests below.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1};
  }
  // Sequence length, payload bits of the lead byte and smallest code point.
  struct Form {
    std::size_t length;
    std::uint8_t bits;
    char32_t minimum;
  };
  Form form{};
  // Continuation bytes 0x80 to 0xBF can't start a character, and 0xC0 and 0xC1 could only start
  // overlong forms, so they reach the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    form = {2, 0x1F, 0x80};
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    form = {3, 0x0F, 0x800};
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    form = {4, 0x07, 0x10000};
  } else {
    return {kMalformed, 1};
  }
  const std::size_t length = form.length;
  char32_t codePoint = lead & form.bits;
  if (text.size() < length) {
    return {kMalformed, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return {kMalformed, 1};
    }
    // For C3 A4 the lead byte leaves 3, and (3 << 6) | 0x24 gives 0xE4.
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  // E0 80 80 gets this far but decodes to 0, below the minimum 0x800; F4 90 80 80 gives 0x110000,
  // just past the end.
  if (codePoint < form.minimum || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {kMalformed, 1};
  }
  return {codePoint, length};
}

}  // namespace

Bytes ByteArrayBuilder::GetBytes() const& { return mByteList; }

Bytes ByteArrayBuilder::GetBytes() && { return std::move(mByteList); }

void ByteArrayBuilder::Add(const char* Text) {
  // Must come before the string_view is built, since that would search for the terminator through
  // the null pointer.
  if (Text == nullptr) {
    throw std::invalid_argument("Text must not be null");
  }
  Add(std::string_view(Text));
}

Bytes ByteArrayBuilder::TextBytes(std::string_view Text) {
  Bytes bytes;
  // A character takes at least one input byte, so the output can't outgrow this.
  bytes.reserve(Text.size());
  for (std::size_t at = 0; at < Text.size();) {
    const auto [codePoint, length] = DecodeUtf8(Text.substr(at));
    bytes.push_back(codePoint <= 0xFF ? static_cast<std::uint8_t>(codePoint) : std::uint8_t{'?'});
    at += length;
  }
  return bytes;
}

void ByteArrayBuilder::Add(std::string_view Text) { AddToByteList(TextBytes(Text)); }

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

// Keeps the bit pattern; a numeric conversion would lose the fraction.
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
    // The lowest byte goes first: a 16-bit 0x1234 is appended as 34 12.
    mByteList.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
  }
}

}  // namespace pellix::protocol
