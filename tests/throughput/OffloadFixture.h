#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "TestDatagrams.h"
#include "TestLog.h"
#include "UplinkSink.h"
#include "platform/HostName.h"
#include "throughput/UdpUplinkTest.h"

namespace pellix::throughput::testing {

// Makes the kernel refuse something to the test that starts after it.
using KernelFault = std::function<bool()>;

// An uplink test in Maximum mode, packet size 1024, for one second, into a
// server that reads every datagram by itself, as the kernel cuts them out of
// an offload send. TRAFFIC is summed up in runs.
class OffloadFixture : public ::testing::Test {
 protected:
  // The server is made here, in the network the test runs in.
  void SetUp() override {
    mSink = std::make_unique<peer::UplinkSink>(256 << 20, 0, false);
    mSink->RecordTraffic(false);
  }

  // The fault goes on a thread of its own, from which the test's task inherits it.
  void RunUplink(const KernelFault& fault = nullptr) {
    auto test = std::make_shared<UdpUplinkTest>();
    mLog->Listen(*test);
    test->ActivityID(7);
    test->PortUL(mSink->Port());
    test->HostName(std::make_shared<const platform::HostName>("127.0.0.1"));
    test->Duration(1);
    test->UplinkTrafficMode(ThroughputRate::Maximum);
    test->UplinkPacketSize(1024);
    bool faulted = true;
    std::thread([&] {
      faulted = fault == nullptr || fault();
      test->Start();
    }).join();
    ASSERT_TRUE(faulted) << "the kernel could not be made to refuse";
    const std::weak_ptr<UdpUplinkTest> weak = test;
    test.reset();
    ASSERT_TRUE(mLog->WaitForComplete(std::chrono::seconds(60)));
    ASSERT_TRUE(WaitGone(weak, std::chrono::seconds(10)));
  }

  // The server saw every datagram as the agent made them: START, TRAFFIC and
  // END of the packet size, zero-filled, sequence numbers from 0 without a
  // gap where nothing was dropped, and the count the Complete carries.
  // Returns the run of TRAFFIC.
  peer::TrafficRun ExpectExactDatagrams() {
    const std::vector<peer::TrafficRun> runs = mSink->TrafficRuns();
    EXPECT_EQ(runs.size(), 1u) << "the time field never decreases within the loop";
    if (runs.empty()) {
      return {};
    }
    const peer::TrafficRun& run = runs[0];
    EXPECT_EQ(run.length, 982u);
    EXPECT_EQ(run.malformed, 0u);
    EXPECT_EQ(run.backwards, 0u);
    EXPECT_EQ(run.firstSequence, 0u);
    const auto completes = mSink->Commands(protocol::PellixCmdType::Complete);
    const std::int64_t carried = AgreedCount(completes);
    // A sink that still loses datagrams on a busy machine loses the newest ones.
    EXPECT_GT(carried, static_cast<std::int64_t>(run.lastSequence));
    if (mSink->Drops() == 0) {
      EXPECT_EQ(run.breaks, 0u);
      EXPECT_EQ(carried, static_cast<std::int64_t>(run.lastSequence) + 1);
      EXPECT_EQ(carried, static_cast<std::int64_t>(run.count));
      EXPECT_EQ(mSink->Shape(), CompletedShape(run.count, completes.size()));
    }
    for (const TestDatagram& marker : mSink->Datagrams()) {
      if (marker.kind == TestDatagram::Kind::Start || marker.kind == TestDatagram::Kind::End) {
        EXPECT_EQ(marker.length, 982u);
        EXPECT_TRUE(marker.zeroFilled);
      }
    }
    return run;
  }

  std::unique_ptr<peer::UplinkSink> mSink;
  std::shared_ptr<TestLog> mLog = TestLog::Create();
};

}  // namespace pellix::throughput::testing
