#include "UdpStats.h"

#include <fstream>
#include <sstream>
#include <string>

namespace pellix::peer {

// A line of /proc/net/udp: sl local rem st tx:rx tr:when retrnsmt uid timeout
// inode ref pointer drops, the addresses as hex "ADDR:PORT".
std::optional<std::uint64_t> UdpStats::Drops(std::uint16_t localPort) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, ref,
        pointer;
    std::uint64_t drops = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode >> ref >> pointer >> drops;
    const std::size_t colon = local.find(':');
    if (colon != std::string::npos &&
        std::stoul(local.substr(colon + 1), nullptr, 16) == localPort) {
      return drops;
    }
  }
  return std::nullopt;
}

}  // namespace pellix::peer
