#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace pellix::peer {

// Hostile traffic: datagrams of random length, half of them behind a valid
// command header with a random command, key and content.
class Flood {
 public:
  explicit Flood(std::uint32_t seed);

  std::vector<std::uint8_t> Next(std::size_t maxLength = 5000);
  // Sends count datagrams from fd to the target as fast as the socket takes them.
  void Send(int fd, const sockaddr_in& to, std::size_t count, std::size_t maxLength = 5000);

 private:
  std::vector<std::uint8_t> Slice(std::size_t length);

  std::mt19937 mRandom;
  // Random bytes drawn once; each datagram takes a slice at a random offset.
  std::vector<std::uint8_t> mPool;
};

}  // namespace pellix::peer
