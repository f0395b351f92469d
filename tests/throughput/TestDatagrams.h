#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestDatagram.h"
#include "protocol/ByteArrayParser.h"
#include "protocol/PellixCmdType.h"

namespace pellix::throughput::testing {

using peer::TestDatagram;

// One letter per datagram kind: START S, TRAFFIC T, END E, Started c,
// Complete C, anything else ?.
inline char Letter(const TestDatagram& datagram) {
  switch (datagram.kind) {
    case TestDatagram::Kind::Start:
      return 'S';
    case TestDatagram::Kind::Traffic:
      return 'T';
    case TestDatagram::Kind::End:
      return 'E';
    case TestDatagram::Kind::Command:
      if (datagram.command.command == static_cast<std::int32_t>(protocol::PellixCmdType::Started)) {
        return 'c';
      }
      if (datagram.command.command ==
          static_cast<std::int32_t>(protocol::PellixCmdType::Complete)) {
        return 'C';
      }
      return '?';
    case TestDatagram::Kind::Other:
      return '?';
  }
  return '?';
}

// The datagrams in arrival order as runs of one kind: "c1 S100 T1 E50 C1".
inline std::string Shape(const std::vector<TestDatagram>& datagrams) {
  std::string shape;
  for (std::size_t i = 0; i < datagrams.size();) {
    const char letter = Letter(datagrams[i]);
    std::size_t run = 0;
    while (i < datagrams.size() && Letter(datagrams[i]) == letter) {
      ++run;
      ++i;
    }
    shape += (shape.empty() ? "" : " ") + std::string(1, letter) + std::to_string(run);
  }
  return shape;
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

// The packet count that a Complete command carries.
inline std::int64_t CarriedCount(const peer::ControlMessage& complete) {
  protocol::ByteArrayParser parser(complete.content);
  parser.ReadInt16();
  parser.ReadInt16();
  return parser.ReadInt64();
}

}  // namespace pellix::throughput::testing
