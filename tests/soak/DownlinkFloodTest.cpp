// A running downlink test under hostile datagrams from the server's own port:
// only TRAFFIC is counted, only END ends the receive phase, and the test
// completes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DownlinkSource.h"
#include "Flood.h"
#include "TestLog.h"
#include "UdpStats.h"
#include "throughput/UdpDownlinkTest.h"

namespace pellix::soak {
namespace {

using namespace std::chrono_literals;
using protocol::PellixCmdType;
using throughput::testing::TestLog;

constexpr std::size_t kTraffic = 20000;
constexpr std::size_t kJunkPerTraffic = 8;
constexpr std::int32_t kPacketSize = 1024;
// Far below what the agent's socket can queue, so that the kernel drops nothing.
constexpr std::uint64_t kQueueLimit = 256 * 1024;
const std::string kPhaseBegun =
    "UdpDownlinkTest.PerformDownlinkThroughputMeasurement() - Fixed Rate / Blast";

std::vector<std::uint8_t> Marker(const char* lead) {
  std::vector<std::uint8_t> bytes(kPacketSize - 42, 0);
  std::memcpy(bytes.data(), lead, std::strlen(lead));
  return bytes;
}

bool Opens(const std::vector<std::uint8_t>& bytes, std::string_view lead) {
  return bytes.size() >= lead.size() && std::equal(lead.begin(), lead.end(), bytes.begin());
}

// Junk that opens like TRAFFIC or END would rightly be counted or end the phase.
std::vector<std::uint8_t> Junk(peer::Flood& flood) {
  for (;;) {
    std::vector<std::uint8_t> datagram = flood.Next(2 * kPacketSize);
    if (!Opens(datagram, "TRA") && !Opens(datagram, "END")) {
      return datagram;
    }
  }
}

// Waits until the agent's socket holds at most limit bytes; false when it stops draining.
bool Drained(std::uint16_t port, std::uint64_t limit) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (peer::UdpStats::ReceiveQueue(port).value_or(0) > limit) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(200us);
  }
  return true;
}

std::size_t CountOf(const std::vector<peer::ControlMessage>& commands, PellixCmdType command) {
  return peer::ControlPeer::Filter(commands, command).size();
}

TEST(DownlinkFloodTest, OnlyTrafficFromTheServerCountsAndTheTestCompletes) {
  std::atomic<std::uint16_t> agentPort{0};
  std::atomic<std::int64_t> dropsAtComplete{-1};
  // START only: the test sends the rest itself, junk between the TRAFFIC datagrams.
  peer::DownlinkSource source({.traffic = 0, .endMarkers = 0});
  // The agent's socket is open while it waits for this Complete's acknowledgement.
  source.OnComplete([&](std::int64_t) {
    const auto drops = peer::UdpStats::Drops(agentPort);
    dropsAtComplete = drops ? static_cast<std::int64_t>(*drops) : -1;
  });
  const auto log = TestLog::Create();
  auto test = std::make_shared<throughput::UdpDownlinkTest>();
  log->Listen(*test);
  test->ActivityID(7);
  test->PortDL(source.Port());
  test->HostName(std::make_shared<const platform::HostName>("127.0.0.1"));
  // A 60 s deadline: only an END marker can end the phase in time.
  test->Duration(6);
  test->PacketSize(kPacketSize);
  test->DownlinkTrafficMode(throughput::ThroughputRate::Maximum);
  const std::weak_ptr<throughput::UdpDownlinkTest> weak = test;
  ASSERT_TRUE(test->Start());
  test.reset();

  // TRAFFIC before the phase is not reported, so the flood waits for it.
  ASSERT_TRUE(log->WaitFor("Trace", kPhaseBegun, 30s));
  const std::optional<sockaddr_in> agent = source.Agent();
  ASSERT_TRUE(agent);
  agentPort = ntohs(agent->sin_port);
  peer::Flood flood(20261222);
  const std::vector<std::uint8_t> traffic = Marker("TRAFFIC");
  for (std::size_t i = 0; i < kTraffic; ++i) {
    source.SendToAgent(traffic);
    for (std::size_t j = 0; j < kJunkPerTraffic; ++j) {
      source.SendToAgent(Junk(flood));
    }
    if (i % 4 == 0) {
      ASSERT_TRUE(Drained(agentPort, kQueueLimit)) << "the agent stopped receiving at " << i;
    }
  }
  ASSERT_TRUE(Drained(agentPort, 0));
  for (int i = 0; i < 10; ++i) {
    source.SendToAgent(Marker("END"));
  }

  ASSERT_TRUE(log->WaitForComplete(60s));
  ASSERT_TRUE(throughput::testing::WaitGone(weak, 10s)) << "the test outlived its end";
  const std::vector<peer::ControlMessage> commands = source.Commands();
  EXPECT_EQ(CountOf(commands, PellixCmdType::Started), 1u);
  EXPECT_EQ(CountOf(commands, PellixCmdType::Complete), 1u);
  EXPECT_EQ(commands.size(), 2u) << "the agent answered junk";
  const std::vector<std::int64_t> counts = source.CompleteCounts();
  ASSERT_EQ(counts.size(), 1u);
  const std::int64_t drops = dropsAtComplete;
  ASSERT_GE(drops, 0) << "the agent's socket was gone before its Complete";
  EXPECT_EQ(drops, 0) << "the flood was not paced enough; the count cannot be exact";
  const auto sent = static_cast<std::int64_t>(kTraffic);
  EXPECT_LE(counts[0], sent) << "junk was counted as TRAFFIC";
  EXPECT_GE(counts[0] + drops, sent) << "TRAFFIC that reached the agent went uncounted";
  EXPECT_EQ(log->Count("Debug", "UDP Downlink Test mRunning = FALSE"), 1u);
  EXPECT_EQ(log->Count("Debug", "UdpDownlinkTest.Test() - Server has acknowledged test complete"),
            1u);
  // Junk of one or two bytes that opens like a marker is malformed; nothing else may fail.
  for (const std::string& status : log->Texts("Status")) {
    EXPECT_EQ(status.rfind("Process Command Error: ", 0), 0u) << status;
  }
}

}  // namespace
}  // namespace pellix::soak
