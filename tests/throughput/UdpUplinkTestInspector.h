#pragma once

#include <cstdint>

#include "throughput/UdpUplinkTest.h"

namespace pellix::throughput {

// The acknowledgement state of an uplink test, for tests of its reply handling.
class UdpUplinkTestInspector {
 public:
  explicit UdpUplinkTestInspector(UdpUplinkTest& test) : mTest(test) {}

  void AwaitAck(std::int32_t key) { mTest.mWaitForAckKey = key; }
  bool Acked() const { return mTest.mAcked; }
  std::int32_t LastCommandKey() const { return mTest.mLastCommandKey; }

 private:
  UdpUplinkTest& mTest;
};

}  // namespace pellix::throughput
