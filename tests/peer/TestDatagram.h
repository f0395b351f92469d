#pragma once

#include <cstddef>
#include <cstdint>

#include "ControlPeer.h"
#include "PeerSocket.h"

namespace pellix::peer {

// A datagram that a test port of the server received, read as the server reads it.
struct TestDatagram {
  enum class Kind { Start, Traffic, End, Command, Other };

  Kind kind = Kind::Other;
  std::size_t length = 0;
  // Every byte past the kind's own fields is zero (markers and TRAFFIC).
  bool zeroFilled = false;
  std::uint32_t sequence = 0;  // TRAFFIC
  std::int64_t time = 0;       // TRAFFIC, 100 ns units
  ControlMessage command;      // Command
  Clock::time_point arrival;

  static TestDatagram Read(const Datagram& datagram);
};

}  // namespace pellix::peer
