#include "throughput/TrafficPacket.h"

#include <stdexcept>
#include <string>

#include "throughput/DatagramBytes.h"

namespace pellix::throughput {
namespace {

template <typename U>
void PutLittleEndian(std::uint8_t* out, U value) {
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace

TrafficPacket::TrafficPacket(std::int32_t length, std::size_t series)
    : mLength(static_cast<std::size_t>(length)),
      mBytes(Repeated(DatagramBytes(MARKER, length), series)) {}

void TrafficPacket::Stamp(std::size_t index, std::uint32_t sequence, std::int64_t time) {
  if (mLength < FIELDS_END) {
    throw std::length_error("A datagram of " + std::to_string(mLength) +
                            " bytes cannot hold the TRAFFIC fields.");
  }
  std::uint8_t* datagram = mBytes.data() + index * mLength;
  PutLittleEndian(datagram + SEQUENCE_OFFSET, sequence);
  PutLittleEndian(datagram + TIME_OFFSET, static_cast<std::uint64_t>(time));
}

}  // namespace pellix::throughput
