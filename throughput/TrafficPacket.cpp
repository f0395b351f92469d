#include "throughput/TrafficPacket.h"

#include <stdexcept>
#include <string>

#include "throughput/DatagramBytes.h"

namespace pellix::throughput {

TrafficPacket::TrafficPacket(std::int32_t length, std::size_t series)
    : mLength(static_cast<std::size_t>(length)),
      mBytes(Repeated(DatagramBytes(MARKER, length), series)) {}

void TrafficPacket::ThrowTooShort() const {
  throw std::length_error("A datagram of " + std::to_string(mLength) +
                          " bytes cannot hold the TRAFFIC fields.");
}

}  // namespace pellix::throughput
