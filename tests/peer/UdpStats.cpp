#include "UdpStats.h"

#include <fstream>
#include <sstream>
#include <string>

namespace pellix::peer {
namespace {

struct SocketLine {
  std::uint64_t receiveQueue = 0;
  std::uint64_t drops = 0;
};

// A line of /proc/net/udp: sl local rem st tx:rx tr:when retrnsmt uid timeout
// inode ref pointer drops, the addresses as hex "ADDR:PORT", the queues as hex "TX:RX".
std::optional<SocketLine> Find(std::uint16_t localPort) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, ref,
        pointer;
    SocketLine found;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode >> ref >> pointer >> found.drops;
    const std::size_t colon = local.find(':');
    if (colon != std::string::npos &&
        std::stoul(local.substr(colon + 1), nullptr, 16) == localPort) {
      found.receiveQueue = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> UdpStats::Drops(std::uint16_t localPort) {
  const std::optional<SocketLine> found = Find(localPort);
  return found ? std::optional(found->drops) : std::nullopt;
}

std::optional<std::uint64_t> UdpStats::ReceiveQueue(std::uint16_t localPort) {
  const std::optional<SocketLine> found = Find(localPort);
  return found ? std::optional(found->receiveQueue) : std::nullopt;
}

// Two lines begin with "Udp:": the counters' names, then their values.
std::optional<std::uint64_t> UdpStats::Counter(const std::string& name) {
  std::ifstream snmp("/proc/thread-self/net/snmp");
  std::string names;
  std::string values;
  while (std::getline(snmp, names) && names.rfind("Udp:", 0) != 0) {
  }
  if (!std::getline(snmp, values)) {
    return std::nullopt;
  }
  std::istringstream nameFields(names);
  std::istringstream valueFields(values);
  std::string field;
  std::string value;
  while (nameFields >> field && valueFields >> value) {
    if (field == name) {
      return std::stoull(value);
    }
  }
  return std::nullopt;
}

}  // namespace pellix::peer
