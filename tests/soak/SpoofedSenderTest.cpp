// Datagrams at a running test's socket from another port of the server's host:
// a stranger that acknowledges the test's commands and sends it markers is
// never heard. The control socket's side is covered with the registration.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DownlinkSource.h"
#include "PeerSocket.h"
#include "TestLog.h"
#include "UplinkSink.h"
#include "protocol/CmdBuilder.h"
#include "throughput/UdpDownlinkTest.h"
#include "throughput/UdpUplinkTest.h"

namespace pellix::soak {
namespace {

using namespace std::chrono_literals;
using protocol::PellixCmdType;
using throughput::testing::TestLog;

const auto kLoopback = std::make_shared<const platform::HostName>("127.0.0.1");
constexpr std::int32_t kPacketSize = 1024;
// The server answers the third attempt of each command; the stranger the first.
constexpr int kServerAnswers = 3;

// Both cases have the server leave two attempts unanswered, so the stranger's acknowledgement
// arrives while the agent is still waiting for one. Had it been accepted, the agent would have
// stopped repeating the command and the server would have recorded one attempt instead of three.
class SpoofedSenderTest : public ::testing::Test {
 protected:
  void AckFromStranger(std::int32_t key, const sockaddr_in& agent) {
    stranger.Send(protocol::CmdBuilder::Construct(key, PellixCmdType::Ack, std::nullopt), agent);
  }

  // Builds a datagram of 1024 - 42 = 982 bytes: the lead without its terminating zero, then zeros.
  // The lead must fit in that size, since memcpy checks nothing.
  static std::vector<std::uint8_t> Marker(const char* lead) {
    std::vector<std::uint8_t> bytes(kPacketSize - 42, 0);
    std::memcpy(bytes.data(), lead, std::strlen(lead));
    return bytes;
  }

  peer::PeerSocket stranger;
  std::shared_ptr<TestLog> log = TestLog::Create();
};

TEST_F(SpoofedSenderTest, UplinkTakesAcknowledgementsFromTheServerPortOnly) {
  peer::UplinkSink sink;
  sink.AckStartedAttempt(kServerAnswers);
  sink.AckCompleteAttempt(kServerAnswers);
  auto test = std::make_shared<throughput::UdpUplinkTest>();
  log->Listen(*test);
  test->ActivityID(7);
  test->PortUL(sink.Port());
  test->HostName(kLoopback);
  test->UplinkTrafficMode(throughput::ThroughputRate::Maximum);
  test->UplinkPacketSize(kPacketSize);
  test->Start();
  // The run goes on without this reference; from here the case follows it through the sink and the
  // log alone.
  test.reset();

  // Each acknowledgement comes while the agent waits for the first attempt's.
  for (const PellixCmdType command : {PellixCmdType::Started, PellixCmdType::Complete}) {
    ASSERT_TRUE(sink.WaitForCommand(command, 1, 30s));
    // The first attempt gives both the key that the agent waits for and the address to answer, so
    // the sending port is what sets this acknowledgement apart from a real one.
    const peer::ControlMessage first = sink.Commands(command).front().command;
    AckFromStranger(first.key, first.sender);
  }
  ASSERT_TRUE(log->WaitForComplete(60s));
  EXPECT_EQ(sink.Commands(PellixCmdType::Started).size(), std::size_t{kServerAnswers});
  EXPECT_EQ(sink.Commands(PellixCmdType::Complete).size(), std::size_t{kServerAnswers});
  // Two traces mean one acknowledgement for each command; a third would show a stranger's datagram
  // reaching ProcessCommands, even if it changed nothing there.
  EXPECT_EQ(log->Count("Trace", "UdpUplinkTest.ProcessCommands()"), 2u)
      << "only the server's two acknowledgements are taken in";
  EXPECT_EQ(log->Count("Debug", "UdpUplinkTest2.Test() - Server has acknowledged test complete"),
            1u);
}

TEST_F(SpoofedSenderTest, DownlinkCountsAndEndsByTheServerPortOnly) {
  // The server's TRAFFIC takes half a second: the stranger's END comes well before its last.
  peer::DownlinkSource source({.traffic = 20, .rate = 40, .endDelay = 300ms});
  source.AckStartedAttempt(kServerAnswers);
  source.AckCompleteAttempt(kServerAnswers);
  auto test = std::make_shared<throughput::UdpDownlinkTest>();
  log->Listen(*test);
  test->ActivityID(7);
  test->PortDL(source.Port());
  test->HostName(kLoopback);
  test->Duration(3);
  test->PacketSize(kPacketSize);
  test->DownlinkTrafficMode(throughput::ThroughputRate::Maximum);
  ASSERT_TRUE(test->Start());
  test.reset();

  // Takes the key of the earliest recorded attempt. Call it only after WaitForCommand has
  // succeeded for that command, because front() on an empty list is undefined.
  const auto firstKey = [&source](PellixCmdType command) {
    return peer::ControlPeer::Filter(source.Commands(), command).front().key;
  };
  ASSERT_TRUE(source.WaitForCommand(PellixCmdType::Started, 1, 30s));
  const sockaddr_in agent = *source.Agent();
  AckFromStranger(firstKey(PellixCmdType::Started), agent);
  // The flood has to fall inside the receive phase, where markers are counted and END takes
  // effect, so this waits for the trace of that phase before sending.
  ASSERT_TRUE(log->WaitFor(
      "Trace", "UdpDownlinkTest.PerformDownlinkThroughputMeasurement() - Fixed Rate / Blast", 30s));
  for (const char* lead : {"TRAFFIC", "END", "START"}) {
    for (int i = 0; i < 10; ++i) {
      stranger.Send(Marker(lead), agent);
    }
  }
  ASSERT_TRUE(source.WaitForCommand(PellixCmdType::Complete, 1, 30s));
  AckFromStranger(firstKey(PellixCmdType::Complete), agent);

  ASSERT_TRUE(log->WaitForComplete(60s));
  const std::vector<peer::ControlMessage> commands = source.Commands();
  EXPECT_EQ(peer::ControlPeer::Filter(commands, PellixCmdType::Started).size(),
            std::size_t{kServerAnswers});
  // Checked first, because the counts below prove something only if the server sent all 20. Each
  // of the three Complete attempts must then carry 20: the stranger's ten TRAFFIC datagrams could
  // raise it to 30, and its END could leave it lower.
  ASSERT_EQ(source.TrafficSent(), 20u);
  EXPECT_EQ(source.CompleteCounts(), std::vector<std::int64_t>(kServerAnswers, 20))
      << "a stranger's TRAFFIC was counted, or its END cut the phase short";
  EXPECT_EQ(log->Count("Debug", "UDP Downlink Test mRunning = FALSE"), 1u);
  EXPECT_EQ(log->Count("Debug", "UdpDownlinkTest.Test() - Server has acknowledged test complete"),
            1u);
}

}  // namespace
}  // namespace pellix::soak
