/*
 * Decodes the parameter block of a throughput-test order and transfers it to a test object. Read
 * fills a block from the raw content and ApplyTo then sets the test's properties from it, so a
 * block that is too short throws before any test is touched.
 */
#include "control/ThroughputTestParameters.h"

#include "protocol/ByteArrayParser.h"
#include "throughput/ThroughputTest.h"

namespace pellix::control {

ThroughputTestParameters ThroughputTestParameters::Read(const protocol::OptionalBytes& content) {
  protocol::ByteArrayParser parser(content);
  ThroughputTestParameters block;
  // The order of this list is the wire format, two bytes per entry: ActivityID starts at byte 0,
  // DownlinkTrafficMode at 8 and UplinkTrafficMode at 18. Swapping two entries would silently swap
  // their values.
  for (std::int16_t* value :
       {&block.ActivityID, &block.Protocol, &block.Direction, &block.Duration,
        &block.DownlinkTrafficMode, &block.DownlinkInterval, &block.DownlinkPacketSize,
        &block.DownlinkBurstDuration, &block.DownlinkTrafficToPauseRatio, &block.UplinkTrafficMode,
        &block.UplinkInterval, &block.UplinkPacketSize, &block.UplinkBurstDuration,
        &block.UplinkTrafficToPauseRatio}) {
    *value = parser.ReadInt16();
  }
  return block;
}

void ThroughputTestParameters::ApplyTo(throughput::ThroughputTest& test) const {
  using namespace throughput;
  test.ActivityID(ActivityID);
  // The casts only change the type: a number without a matching enumerator is passed on as it is.
  test.Protocol(static_cast<ThroughputProtocol>(Protocol));
  test.Direction(static_cast<ThroughputDirection>(Direction));
  test.Duration(Duration);
  test.DownlinkTrafficMode(static_cast<ThroughputRate>(DownlinkTrafficMode));
  test.DownlinkInterval(DownlinkInterval);
  test.DownlinkPacketSize(DownlinkPacketSize);
  test.DownlinkBurstDuration(static_cast<BurstDuration>(DownlinkBurstDuration));
  test.DownlinkTrafficToPauseRatio(static_cast<TrafficToPauseRatio>(DownlinkTrafficToPauseRatio));
  test.UplinkTrafficMode(static_cast<ThroughputRate>(UplinkTrafficMode));
  test.UplinkInterval(UplinkInterval);
  test.UplinkPacketSize(UplinkPacketSize);
  test.UplinkBurstDuration(static_cast<BurstDuration>(UplinkBurstDuration));
  test.UplinkTrafficToPauseRatio(static_cast<TrafficToPauseRatio>(UplinkTrafficToPauseRatio));
}

}  // namespace pellix::control
