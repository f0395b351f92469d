#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/DatagramSocket.h"

namespace pellix::platform {

// Buffers bytes and stores them to its socket as one datagram. Not for two
// threads at once: a caller that shares it keeps a write and its store together.
class DataWriter {
 public:
  explicit DataWriter(DatagramSocket& socket);

  void WriteBytes(std::span<const std::uint8_t> bytes);
  // Sends the buffered bytes without waiting and empties the buffer; throws
  // when the socket refuses the datagram at once.
  void StoreAsync();

 private:
  DatagramSocket& mSocket;
  std::vector<std::uint8_t> mBuffer;
};

}  // namespace pellix::platform
