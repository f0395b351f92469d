/*
 * Floods a registered, idle agent through the peer's own socket, then checks that resident memory
 * stayed bounded and that a Ping is still answered.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "ControlPeer.h"
#include "Flood.h"
#include "MeasureMemory.h"
#include "ProcessProbe.h"
#include "control/PellixClient2.h"

namespace pellix::soak {
namespace {

using namespace std::chrono_literals;
using protocol::PellixCmdType;

// An agent registered with the peer, idle.
class ControlFloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.Address("127.0.0.1");
    client.Port(peer.Port());
    client.Start();
    ASSERT_TRUE(peer.WaitForCount(PellixCmdType::Attach, 1, 10s));
  }
  void TearDown() override { client.Stop(); }

  // CommandNotSupported is the expected answer to Ping, so that reply under the same key is the
  // sign of life.
  bool PingAnswered(std::int32_t key, std::chrono::milliseconds within) {
    peer.SendCommand(key, PellixCmdType::Ping);
    return peer.WaitForMessage(PellixCmdType::CommandNotSupported, key, within);
  }

  peer::ControlPeer peer;
  control::PellixClient2 client;
};

TEST_F(ControlFloodTest, MillionHostileDatagramsLeaveTheAgentAnsweringWithBoundedMemory) {
  ASSERT_TRUE(PingAnswered(101, 5s));
  // Peer and agent share this process, so datagrams recorded during the flood would count as
  // growth.
  peer.Socket().SetRecording(false);
  peer::Flood flood(20261221);
  // A first share lets the allocator settle before the baseline is taken.
  flood.Send(peer.Socket().Fd(), peer.Agent(), 50'000);
  const std::size_t before = peer::ProcessProbe::ResidentBytes();
  flood.Send(peer.Socket().Fd(), peer.Agent(), 1'000'000);
  const std::size_t after = peer::ProcessProbe::ResidentBytes();
  peer.Socket().SetRecording(true);

  if (kMeasureMemory) {
    // 5 MiB over a million datagrams is about five bytes each, so even a tiny block leaked per
    // datagram fails.
    EXPECT_LT(after, before + 5 * 1024 * 1024) << "grew by " << (after - before) << " bytes";
  }
  // The second Ping, under a fresh key, goes out only if the first gets no answer within its
  // second.
  EXPECT_TRUE(PingAnswered(31001, 1s) || PingAnswered(31002, 1s));
}

}  // namespace
}  // namespace pellix::soak
