#include "throughput/DatagramBytes.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace pellix::throughput {

protocol::Bytes DatagramBytes(std::string_view lead, std::int32_t length) {
  // Must precede the cast below, where -1 would become a huge size and pass.
  if (length < 0) {
    throw std::length_error("The datagram length " + std::to_string(length) + " is negative.");
  }
  if (static_cast<std::size_t>(length) < lead.size()) {
    throw std::length_error("A datagram of " + std::to_string(length) + " bytes cannot hold \"" +
                            std::string(lead) + "\".");
  }
  protocol::Bytes bytes(static_cast<std::size_t>(length), 0);
  std::copy(lead.begin(), lead.end(), bytes.begin());
  return bytes;
}

protocol::Bytes Repeated(const protocol::Bytes& datagram, std::size_t count) {
  protocol::Bytes series;
  series.reserve(datagram.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    series.insert(series.end(), datagram.begin(), datagram.end());
  }
  return series;
}

}  // namespace pellix::throughput
