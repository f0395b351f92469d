/*
 * Sends a flood of random datagrams derived from a seed. The constructor fills a pool once, and
 * each datagram is then cut from it, either raw or wrapped as a command message.
 */
#include "Flood.h"

#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "protocol/CmdBuilder.h"

namespace pellix::peer {

namespace {
constexpr std::size_t kPoolSize = 1 << 20;
}  // namespace

Flood::Flood(std::uint32_t seed) : mRandom(seed), mPool(kPoolSize) {
  std::independent_bits_engine<std::mt19937, 8, unsigned> bytes(seed);
  for (auto& b : mPool) {
    b = static_cast<std::uint8_t>(bytes());
  }
}

std::vector<std::uint8_t> Flood::Slice(std::size_t length) {
  // The upper bound keeps the slice inside the pool, so length must not exceed kPoolSize.
  const std::size_t offset =
      std::uniform_int_distribution<std::size_t>(0, kPoolSize - length)(mRandom);
  return {mPool.begin() + static_cast<std::ptrdiff_t>(offset),
          mPool.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

std::vector<std::uint8_t> Flood::Next(std::size_t maxLength) {
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  // About half are built as commands with random key and command numbers. Their content is halved:
  // a drawn length of 1000 gives 500 bytes.
  if (mRandom() % 2 == 0) {
    std::uniform_int_distribution<int> field(-32768, 32767);
    return protocol::CmdBuilder::Construct(field(mRandom),
                                           static_cast<protocol::PellixCmdType>(field(mRandom)),
                                           Slice(length(mRandom) / 2));
  }
  return Slice(length(mRandom));
}

void Flood::Send(int fd, const sockaddr_in& to, std::size_t count, std::size_t maxLength) {
  for (std::size_t i = 0; i < count;) {
    const auto datagram = Next(maxLength);
    const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A full queue is tried again without advancing i; other failures count as sent.
    if (sent < 0 && (errno == ENOBUFS || errno == EAGAIN)) {
      std::this_thread::yield();
      continue;
    }
    ++i;
  }
}

}  // namespace pellix::peer
