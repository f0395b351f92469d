// Feeds arbitrary datagrams to the downlink test's classifier: nothing but a
// TRAFFIC datagram may move the count, and only an END marker ends the phase.
#include <cstdlib>
#include <memory>
#include <span>

#include "UdpDownlinkTestInspector.h"
#include "throughput/UdpDownlinkTest.h"

namespace {

using pellix::throughput::UdpDownlinkTest;
using pellix::throughput::UdpDownlinkTestInspector;

bool Leads(std::span<const std::uint8_t> datagram, const char* marker) {
  return datagram.size() >= 3 && datagram[0] == marker[0] && datagram[1] == marker[1] &&
         datagram[2] == marker[2];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto test = std::make_shared<UdpDownlinkTest>();
  UdpDownlinkTestInspector inspector(*test);
  const std::span<const std::uint8_t> datagram(data, size);
  inspector.Running(true);
  const std::int64_t before = inspector.PacketCount();
  test->ProcessCommands(datagram);
  if (inspector.PacketCount() != before + (Leads(datagram, "TRA") ? 1 : 0) ||
      inspector.Running() == Leads(datagram, "END")) {
    std::abort();
  }
  return 0;
}
