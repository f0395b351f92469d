/*
 * Builds a TRAFFIC datagram once and then overwrites its sequence and time in place for each send.
 */
#include "throughput/TrafficPacket.h"

#include <stdexcept>
#include <string>

#include "throughput/DatagramBytes.h"

namespace pellix::throughput {
namespace {

template <typename U>
void PutLittleEndian(std::uint8_t* out, U value) {
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    // Shifting puts the lowest byte first whatever the host's byte order: 0x01020304 is stored as
    // 04 03 02 01.
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace

TrafficPacket::TrafficPacket(std::int32_t length) : mBytes(DatagramBytes(MARKER, length)) {}

void TrafficPacket::Stamp(std::uint32_t sequence, std::int64_t time) {
  // Checked before either write, so a short datagram is left unchanged.
  if (mBytes.size() < FIELDS_END) {
    throw std::length_error("A datagram of " + std::to_string(mBytes.size()) +
                            " bytes cannot hold the TRAFFIC fields.");
  }
  PutLittleEndian(mBytes.data() + SEQUENCE_OFFSET, sequence);
  PutLittleEndian(mBytes.data() + TIME_OFFSET, static_cast<std::uint64_t>(time));
}

}  // namespace pellix::throughput
