// The first-generation connection under hostile input and many lifetimes:
// floods and strangers at its socket, and facades started and stopped over
// and over, all on ephemeral ports.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ControlPeer.h"
#include "Flood.h"
#include "MeasureMemory.h"
#include "PeerSocket.h"
#include "ProcessProbe.h"
#include "legacy/ActionManager.h"
#include "legacy/PellixClient.h"
#include "platform/HostName.h"
#include "protocol/CmdBuilder.h"

namespace pellix::soak {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::PellixCmdType;

// A legacy manager registered with the peer, idle.
class LegacyManagerSoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager->HostName(std::make_shared<const platform::HostName>("127.0.0.1"));
    manager->Port(peer.Port());
    ASSERT_TRUE(manager->Start());
  }

  bool PingAnswered(std::int32_t key, std::chrono::milliseconds within) {
    peer.SendCommand(key, PellixCmdType::Ping);
    return peer.WaitForMessage(PellixCmdType::CommandNotSupported, key, within);
  }

  peer::ControlPeer peer;
  std::shared_ptr<legacy::ActionManager> manager = std::make_shared<legacy::ActionManager>();
};

TEST_F(LegacyManagerSoakTest, MillionHostileDatagramsLeaveItAnsweringWithBoundedMemory) {
  ASSERT_TRUE(PingAnswered(101, 5s));
  peer.Socket().SetRecording(false);
  peer::Flood flood(20261226);
  flood.Send(peer.Socket().Fd(), peer.Agent(), 50'000);
  const std::size_t before = peer::ProcessProbe::ResidentBytes();
  flood.Send(peer.Socket().Fd(), peer.Agent(), 1'000'000);
  const std::size_t after = peer::ProcessProbe::ResidentBytes();
  peer.Socket().SetRecording(true);

  if (kMeasureMemory) {
    EXPECT_LT(after, before + 5 * 1024 * 1024) << "grew by " << (after - before) << " bytes";
  }
  EXPECT_TRUE(PingAnswered(31001, 1s) || PingAnswered(31002, 1s));
}

// A stranger on the server's host, from another port: its acknowledgement of
// the awaited key and its commands are never heard.
TEST_F(LegacyManagerSoakTest, StrangersAreNotHeard) {
  peer::PeerSocket stranger;
  peer.AckAttachAttempt(0);
  std::thread spoofer([&] {
    for (int i = 0; i < 20; ++i) {
      // The series awaits key 2; the last processed key is 1.
      stranger.Send(protocol::CmdBuilder::Construct(2, PellixCmdType::Ack, std::nullopt),
                    peer.Agent());
      stranger.Send(protocol::CmdBuilder::Construct(500 + i, PellixCmdType::Ping, std::nullopt),
                    peer.Agent());
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_FALSE(manager->Start()) << "a stranger's Ack counted";
  spoofer.join();
  EXPECT_EQ(stranger.Count(), 0u) << "a stranger was answered";
  EXPECT_TRUE(PingAnswered(900, 1s));
}

struct Held {
  std::size_t threads = 0;
  std::size_t descriptors = 0;
  bool operator==(const Held&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Held& held) {
  return os << held.threads << " threads, " << held.descriptors << " descriptors";
}

Held Now() { return {peer::ProcessProbe::Threads(), peer::ProcessProbe::FileDescriptors()}; }

// Each round registers and releases; the round's loop ends on its own at its
// next cycle, eight seconds on, so the counts come back only after the last.
TEST(LegacyClientLifetimeTest, FiftyStartStopRoundsLeaveThreadsAndDescriptorsAtBaseline) {
  peer::ControlPeer peer;
  const auto round = [&peer](legacy::PellixClient& client, std::size_t attaches) {
    client.Start();
    EXPECT_TRUE(peer.WaitForCount(PellixCmdType::Attach, attaches, 10s));
    client.Stop();
  };
  std::size_t attaches = 0;
  {
    // The first sockets start the process's I/O threads, which stay.
    legacy::PellixClient client;
    client.Address("127.0.0.1");
    client.Port(peer.Port());
    round(client, ++attaches);
  }
  const Held before = Now();
  {
    legacy::PellixClient client;
    client.Address("127.0.0.1");
    client.Port(peer.Port());
    // Every new manager starts its keys at 1 again: the peer takes any attempt.
    peer.AckAttachAttempt(0);
    for (int r = 0; r < 50; ++r) {
      round(client, ++attaches);
    }
    Held after = Now();
    for (const auto deadline = Clock::now() + 30s; !(after == before) && Clock::now() < deadline;) {
      std::this_thread::sleep_for(100ms);
      after = Now();
    }
    EXPECT_EQ(after, before) << "with the facade still there";
  }
  EXPECT_EQ(Now(), before);
}

}  // namespace
}  // namespace pellix::soak
