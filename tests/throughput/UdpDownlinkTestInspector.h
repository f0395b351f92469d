/*
 * Opens the internal state of a downlink test to tests of its classifier: the awaited key and the
 * running flag can be set directly, and the results read back. It keeps only a reference, so the
 * downlink test must outlive it.
 */
#pragma once

#include <cstdint>

#include "throughput/UdpDownlinkTest.h"

namespace pellix::throughput {

// The classification state of a downlink test, for tests of its classifier.
class UdpDownlinkTestInspector {
 public:
  explicit UdpDownlinkTestInspector(UdpDownlinkTest& test) : mTest(test) {}

  void AwaitAck(std::int32_t key) { mTest.mWaitForAckKey = key; }
  // Sets the flag alone; it calls no start or stop.
  void Running(bool running) { mTest.mRunning = running; }
  bool Running() const { return mTest.mRunning; }
  bool Acked() const { return mTest.mAcked; }
  std::int32_t LastCommandKey() const { return mTest.mLastCommandKey; }
  std::int64_t PacketCount() const { return mTest.mPacketCount; }
  bool InStartMode() const { return mTest.mInStartMode; }
  bool InTrafficMode() const { return mTest.mInTrafficMode; }
  bool InEndMode() const { return mTest.mInEndMode; }

 private:
  UdpDownlinkTest& mTest;
};

}  // namespace pellix::throughput
