/*
 * Gathers bytes until a store sends them as one datagram.
 */
#include "platform/DataWriter.h"

#include <stdexcept>
#include <string>

namespace pellix::platform {

DataWriter::DataWriter(DatagramSocket& socket) : mSocket(socket) {}

void DataWriter::WriteBytes(std::span<const std::uint8_t> bytes) {
  mBuffer.insert(mBuffer.end(), bytes.begin(), bytes.end());
}

void DataWriter::StoreAsync() {
  // The buffer is emptied before the send, so a refused datagram is dropped and not joined to the
  // next one.
  const std::vector<std::uint8_t> datagram = std::move(mBuffer);
  mBuffer.clear();
  const SocketError error = mSocket.Send(datagram);
  if (error != SocketError::Success) {
    throw std::runtime_error(std::string(SocketErrorName(error)));
  }
}

}  // namespace pellix::platform
