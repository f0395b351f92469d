#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestDatagram.h"
#include "protocol/ByteArrayParser.h"
#include "protocol/PellixCmdType.h"

namespace pellix::throughput::testing {

using peer::TestDatagram;

// The datagrams in arrival order as runs of one kind: "c1 S100 T1 E50 C1".
inline std::string Shape(const std::vector<TestDatagram>& datagrams) {
  std::string shape;
  for (std::size_t i = 0; i < datagrams.size();) {
    const char letter = datagrams[i].Letter();
    std::size_t run = 0;
    while (i < datagrams.size() && datagrams[i].Letter() == letter) {
      ++run;
      ++i;
    }
    shape += (shape.empty() ? "" : " ") + std::string(1, letter) + std::to_string(run);
  }
  return shape;
}

// The packet count that a Complete command carries.
inline std::int64_t CarriedCount(const peer::ControlMessage& complete) {
  protocol::ByteArrayParser parser(complete.content);
  parser.ReadInt16();
  parser.ReadInt16();
  return parser.ReadInt64();
}

// What the server sees of an uplink test in Maximum or Burst mode: a server
// slower than the agent acknowledges late, and each attempt after the first
// follows four END datagrams.
inline std::string CompletedShape(std::size_t traffic, std::size_t attempts) {
  std::string shape = "c1 S100 T" + std::to_string(traffic) + " E50 C1";
  for (std::size_t i = 1; i < attempts; ++i) {
    shape += " E4 C1";
  }
  return shape;
}

// Every attempt of the Complete carries the same key and count; the count, or -1.
inline std::int64_t AgreedCount(const std::vector<TestDatagram>& completes) {
  for (const TestDatagram& attempt : completes) {
    if (attempt.command.key != completes.front().command.key ||
        CarriedCount(attempt.command) != CarriedCount(completes.front().command)) {
      return -1;
    }
  }
  return completes.empty() ? -1 : CarriedCount(completes.front().command);
}

inline std::vector<TestDatagram> OfKind(const std::vector<TestDatagram>& all,
                                        TestDatagram::Kind kind) {
  std::vector<TestDatagram> matching;
  for (const TestDatagram& datagram : all) {
    if (datagram.kind == kind) {
      matching.push_back(datagram);
    }
  }
  return matching;
}

}  // namespace pellix::throughput::testing
