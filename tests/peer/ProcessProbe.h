#pragma once

#include <cstddef>

namespace pellix::peer {

// What the test process holds right now, for leak checks around many rounds.
struct ProcessProbe {
  static std::size_t Threads();
  static std::size_t FileDescriptors();
  static std::size_t ResidentBytes();
};

}  // namespace pellix::peer
