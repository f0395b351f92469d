#include <gtest/gtest.h>
#include <netinet/udp.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DownlinkSource.h"
#include "OffloadFixture.h"
#include "SyscallFault.h"
#include "TestLog.h"
#include "UdpDownlinkTestInspector.h"
#include "throughput/UdpDownlinkTest.h"

namespace pellix::throughput {
namespace {

using namespace std::chrono_literals;
using testing::KernelFault;
using testing::TestLog;
using Datagram = std::vector<std::uint8_t>;

using UplinkOffloadTest = testing::OffloadFixture;

// Whatever way the kernel took them, every datagram reaches the server by
// itself, exactly as one sent alone would.
TEST_F(UplinkOffloadTest, DatagramsOfOffloadSendsReachTheServerExactlyAndOneByOne) {
  ASSERT_NO_FATAL_FAILURE(RunUplink());
  const peer::TrafficRun run = ExpectExactDatagrams();
  EXPECT_GT(run.count, 1000u);
  // Datagrams that the kernel cut out of one send arrive together.
  EXPECT_GT(run.sharedArrivals, run.count / 2) << "the datagrams did not go in offload sends";
}

struct RefusalCase {
  const char* name;
  KernelFault fault;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class UplinkOffloadRefusal : public testing::OffloadFixture,
                             public ::testing::WithParamInterface<RefusalCase> {};

// Where the kernel refuses offload, the test goes on one datagram per send:
// the series it refused is sent again datagram by datagram, none lost or doubled.
TEST_P(UplinkOffloadRefusal, TestGoesOnDatagramByDatagramLosingAndDoublingNothing) {
  ASSERT_NO_FATAL_FAILURE(RunUplink(GetParam().fault));
  const peer::TrafficRun run = ExpectExactDatagrams();
  EXPECT_GT(run.count, 1000u);
  EXPECT_LT(run.sharedArrivals, run.count / 100) << "offload sends still went";
  EXPECT_EQ(mLog->Texts("Status"), std::vector<std::string>{}) << "the refusal is no error";
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, UplinkOffloadRefusal,
    ::testing::Values(RefusalCase{"WithoutSegmentationOffload",
                                  [] {
                                    return peer::SyscallFault::FailUdpOption(UDP_SEGMENT,
                                                                             ENOPROTOOPT);
                                  }},
                      RefusalCase{"DeviceThatCannotSegment",
                                  [] { return peer::SyscallFault::FailSendmsg(EIO); }}),
    [](const auto& info) { return std::string(info.param.name); });

Datagram Raw(const char* lead, std::size_t length) {
  Datagram bytes(length, 0);
  std::copy(lead, lead + std::char_traits<char>::length(lead), bytes.begin());
  return bytes;
}

std::vector<Datagram> Repeat(const Datagram& datagram, std::size_t count) {
  return std::vector<Datagram>(count, datagram);
}

struct CoalescingCase {
  const char* name;
  KernelFault fault;
};

void PrintTo(const CoalescingCase& c, std::ostream* os) { *os << c.name; }

// A downlink test in Maximum mode, packet size 1024, against a source on
// 127.0.0.1 that sends what each case says; with receive offload or with
// the kernel refusing it.
class DownlinkOffload : public ::testing::TestWithParam<CoalescingCase> {
 protected:
  std::shared_ptr<UdpDownlinkTest> Start(peer::DownlinkSource& source) {
    auto test = std::make_shared<UdpDownlinkTest>();
    mLog->Listen(*test);
    test->ActivityID(7);
    test->PortDL(source.Port());
    test->HostName(std::make_shared<const platform::HostName>("127.0.0.1"));
    test->Duration(10);
    test->PacketSize(1024);
    test->DownlinkTrafficMode(ThroughputRate::Maximum);
    bool faulted = true;
    bool started = false;
    const KernelFault& fault = GetParam().fault;
    std::thread([&] {
      faulted = fault == nullptr || fault();
      started = test->Start();
    }).join();
    EXPECT_TRUE(faulted) << "the kernel could not be made to refuse";
    EXPECT_TRUE(started);
    return test;
  }

  std::shared_ptr<TestLog> mLog = TestLog::Create();
};

// Each datagram of a coalesced read is classified by itself, in order, as if
// it had come alone: one too long for the packet size is not, and those after
// an END are classified once the phase has ended, outside the count.
TEST_P(DownlinkOffload, EachDatagramOfARunIsClassifiedAsIfItCameAlone) {
  peer::DownlinkSource source({.startMarkers = 0, .traffic = 0, .endMarkers = 0});
  const std::shared_ptr<UdpDownlinkTest> test = Start(source);
  ASSERT_TRUE(mLog->WaitFor(
      "Trace", "UdpDownlinkTest.PerformDownlinkThroughputMeasurement() - Fixed Rate / Blast", 30s));
  const Datagram traffic = Raw("TRAFFIC", 982);
  ASSERT_TRUE(source.SendSeriesToAgent(Repeat(traffic, 10)));
  ASSERT_TRUE(source.SendSeriesToAgent(Repeat(Raw("TRAFFIC", 1100), 5)));
  std::vector<Datagram> endInside = Repeat(traffic, 3);
  endInside.push_back(Raw("END", 982));
  endInside.insert(endInside.end(), 4, traffic);
  ASSERT_TRUE(source.SendSeriesToAgent(endInside));
  ASSERT_TRUE(mLog->WaitForComplete(30s));
  EXPECT_EQ(source.CompleteCounts(), std::vector<std::int64_t>{13});
  EXPECT_EQ(mLog->Count("Debug", "UDP Downlink Test mRunning = FALSE"), 1u);
  EXPECT_EQ(mLog->Count("Debug", "UdpDownlinkTest.ProcessCommands() - Rx END"), 1u);
  EXPECT_EQ(UdpDownlinkTestInspector(*test).PacketCount(), 17)
      << "the TRAFFIC after the END is classified too";
}

// Every TRAFFIC datagram is counted, from a server that sends one per call
// and from one that sends 64 per offload send.
TEST_P(DownlinkOffload, PacedFloodIsCountedExactly) {
  for (const std::size_t series : {std::size_t{1}, std::size_t{64}}) {
    SCOPED_TRACE(series);
    mLog = TestLog::Create();
    peer::DownlinkSource source(
        {.traffic = 20'000, .rate = 100'000, .endDelay = 200ms, .series = series});
    const std::shared_ptr<UdpDownlinkTest> test = Start(source);
    ASSERT_TRUE(mLog->WaitForComplete(60s));
    EXPECT_EQ(source.TrafficSent(), 20'000u);
    EXPECT_EQ(source.CompleteCounts(), std::vector<std::int64_t>{20'000});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, DownlinkOffload,
    ::testing::Values(CoalescingCase{"WithReceiveOffload", nullptr},
                      CoalescingCase{
                          "WithoutReceiveOffload",
                          [] { return peer::SyscallFault::FailUdpOption(UDP_GRO, ENOPROTOOPT); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::throughput
