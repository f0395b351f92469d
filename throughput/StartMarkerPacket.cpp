/*
 * Builds the START datagram through DatagramBytes; length 8 gives three zeros after the marker.
 */
#include "throughput/StartMarkerPacket.h"

#include "throughput/DatagramBytes.h"

namespace pellix::throughput {

protocol::Bytes StartMarkerPacket::Build(std::int32_t length) {
  return DatagramBytes(MARKER, length);
}

}  // namespace pellix::throughput
