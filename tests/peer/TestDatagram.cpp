#include "TestDatagram.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "protocol/PellixCmdType.h"

namespace pellix::peer {
namespace {

bool Opens(std::span<const std::uint8_t> bytes, std::string_view lead) {
  return bytes.size() >= lead.size() && std::equal(lead.begin(), lead.end(), bytes.begin());
}

// Every byte from offset on is 0: the first of them is, and each equals the next.
bool ZeroFrom(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return offset >= bytes.size() ||
         (bytes[offset] == 0 && std::memcmp(bytes.data() + offset, bytes.data() + offset + 1,
                                            bytes.size() - offset - 1) == 0);
}

template <typename U>
U LittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
  U value = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    value |= static_cast<U>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

}  // namespace

TestDatagram TestDatagram::Read(const Datagram& datagram) {
  TestDatagram read = ReadRaw(datagram.bytes, datagram.arrival);
  if (read.kind == Kind::Other) {
    read.command = ControlPeer::Parse(datagram);
    read.kind = read.command.valid ? Kind::Command : Kind::Other;
  }
  return read;
}

TestDatagram TestDatagram::ReadRaw(std::span<const std::uint8_t> bytes, Clock::time_point arrival) {
  TestDatagram read;
  read.length = bytes.size();
  read.arrival = arrival;
  if (Opens(bytes, "START")) {
    read.kind = Kind::Start;
    read.zeroFilled = ZeroFrom(bytes, 5);
  } else if (Opens(bytes, "END")) {
    read.kind = Kind::End;
    read.zeroFilled = ZeroFrom(bytes, 3);
  } else if (Opens(bytes, "TRAFFIC")) {
    read.kind = Kind::Traffic;
    if (bytes.size() >= 19) {
      read.sequence = LittleEndian<std::uint32_t>(bytes, 7);
      read.time = static_cast<std::int64_t>(LittleEndian<std::uint64_t>(bytes, 11));
    }
    read.zeroFilled = bytes.size() >= 19 && ZeroFrom(bytes, 19);
  }
  return read;
}

char TestDatagram::Letter() const {
  switch (kind) {
    case Kind::Start:
      return 'S';
    case Kind::Traffic:
      return 'T';
    case Kind::End:
      return 'E';
    case Kind::Command:
      if (command.command == static_cast<std::int32_t>(protocol::PellixCmdType::Started)) {
        return 'c';
      }
      return command.command == static_cast<std::int32_t>(protocol::PellixCmdType::Complete) ? 'C'
                                                                                             : '?';
    case Kind::Other:
      return '?';
  }
  return '?';
}

}  // namespace pellix::peer
