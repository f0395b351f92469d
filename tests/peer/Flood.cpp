#include "Flood.h"

#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "protocol/CmdBuilder.h"

namespace pellix::peer {

std::vector<std::uint8_t> Flood::Next(std::size_t maxLength) {
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> datagram;
  if (mRandom() % 2 == 0) {
    std::uniform_int_distribution<int> field(-32768, 32767);
    protocol::Bytes content(length(mRandom) / 2);
    for (auto& b : content) {
      b = static_cast<std::uint8_t>(byte(mRandom));
    }
    datagram = protocol::CmdBuilder::Construct(
        field(mRandom), static_cast<protocol::PellixCmdType>(field(mRandom)), content);
  } else {
    datagram.resize(length(mRandom));
    for (auto& b : datagram) {
      b = static_cast<std::uint8_t>(byte(mRandom));
    }
  }
  return datagram;
}

void Flood::Send(int fd, const sockaddr_in& to, std::size_t count, std::size_t maxLength) {
  for (std::size_t i = 0; i < count;) {
    const auto datagram = Next(maxLength);
    const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0 && (errno == ENOBUFS || errno == EAGAIN)) {
      std::this_thread::yield();
      continue;
    }
    ++i;
  }
}

}  // namespace pellix::peer
