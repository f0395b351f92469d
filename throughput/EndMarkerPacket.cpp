/*
 * Builds the END datagram through DatagramBytes, which also checks the length.
 */
#include "throughput/EndMarkerPacket.h"

#include "throughput/DatagramBytes.h"

namespace pellix::throughput {

protocol::Bytes EndMarkerPacket::Build(std::int32_t length) {
  return DatagramBytes(MARKER, length);
}

}  // namespace pellix::throughput
