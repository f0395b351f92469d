#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
  // START, TRAFFIC and END as the server reads them; anything else is Other.
  static TestDatagram ReadRaw(std::span<const std::uint8_t> bytes, Clock::time_point arrival);
  // One letter per kind: START S, TRAFFIC T, END E, Started c, Complete C, anything else ?.
  char Letter() const;
};

// TRAFFIC as it came, in runs: a run begins where the time field falls below
// the one before (a new burst's clock).
struct TrafficRun {
  std::size_t count = 0;
  std::uint32_t firstSequence = 0;
  std::uint32_t lastSequence = 0;
  // Datagrams whose sequence number was not the one after the one before,
  // and those whose number was not above it.
  std::size_t breaks = 0;
  std::size_t backwards = 0;
  std::int64_t firstTime = 0;
  std::int64_t lastTime = 0;
  Clock::time_point firstArrival;
  // The first datagram's length, and the datagrams of another length or not zero-filled.
  std::size_t length = 0;
  std::size_t malformed = 0;
  // Datagrams that the kernel took in at the same time as the one before:
  // the datagrams of one offload send.
  std::size_t sharedArrivals = 0;
  Clock::time_point lastArrival;
};

}  // namespace pellix::peer
