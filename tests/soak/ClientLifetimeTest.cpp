// Many clients starting and stopping, some while their order's test still
// runs, leave no thread and no descriptor behind. The tests are served on the
// fixed test ports, so this case holds the fixed-port lock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "ControlPeer.h"
#include "DispatchFixture.h"
#include "DownlinkSource.h"
#include "ProcessProbe.h"
#include "UplinkSink.h"
#include "control/PellixClient2.h"

namespace pellix::soak {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::PellixCmdType;

constexpr int kClients = 8;
constexpr int kRoundsEach = 25;

struct Held {
  std::size_t threads = 0;
  std::size_t descriptors = 0;
  bool operator==(const Held&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Held& held) {
  return os << held.threads << " threads, " << held.descriptors << " descriptors";
}

Held Now() { return {peer::ProcessProbe::Threads(), peer::ProcessProbe::FileDescriptors()}; }

// What the process holds once it has not changed for a second.
Held Settled() {
  Held last = Now();
  auto since = Clock::now();
  const auto deadline = since + 30s;
  while (Clock::now() < deadline && Clock::now() - since < 1s) {
    std::this_thread::sleep_for(50ms);
    const Held now = Now();
    if (!(now == last)) {
      last = now;
      since = Clock::now();
    }
  }
  return last;
}

enum class Round { StopAtOnce, StopWhenRegistered, StopDuringUplink, StopDuringDownlink };

// Uplink IPERF sends no traffic; the server answers its Started at the third
// attempt, so the test lives two seconds or more. Downlink Burst for one
// second receives for two.
protocol::Bytes Order(Round round) {
  const std::int16_t direction = round == Round::StopDuringUplink ? 0 : 1;
  return control::testing::OrderBlock({7, 0, direction, 1, 3, 0, 1024, 0, 0, 2, 0, 100, 0, 0});
}

// One Start and Stop against a server of its own; an order is acknowledged,
// so its test runs, before Stop lets the manager go.
void RunRound(control::PellixClient2& client, Round round) {
  peer::ControlPeer peer;
  client.Port(peer.Port());
  client.Start();
  if (round != Round::StopAtOnce) {
    EXPECT_TRUE(peer.WaitForCount(PellixCmdType::Attach, 1, 10s));
  }
  if (round == Round::StopDuringUplink || round == Round::StopDuringDownlink) {
    peer.SendCommand(500, PellixCmdType::ThroughputTest, Order(round));
    EXPECT_TRUE(peer.WaitForMessage(PellixCmdType::Ack, 500, 10s));
  }
  client.Stop();
}

TEST(ClientLifetimeTest, StartsAndStopsWithTestsOutlivingTheirManagersLeaveNothingBehind) {
  peer::UplinkSink uplink(256 << 20, static_cast<std::uint16_t>(control::ActionManager2::PORT_UL));
  uplink.AckStartedAttempt(3);
  peer::DownlinkSource downlink({}, 0,
                                static_cast<std::uint16_t>(control::ActionManager2::PORT_DL));
  {
    // What the first rounds set up for the life of the process stays out of the count.
    control::PellixClient2 client;
    client.Address("127.0.0.1");
    RunRound(client, Round::StopDuringUplink);
    RunRound(client, Round::StopDuringDownlink);
  }
  ASSERT_TRUE(uplink.WaitForCommand(PellixCmdType::Complete, 1, 30s));
  ASSERT_TRUE(downlink.WaitForCommand(PellixCmdType::Complete, 1, 30s));
  const Held before = Settled();

  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([c] {
      control::PellixClient2 client;
      client.Address("127.0.0.1");
      for (int r = 0; r < kRoundsEach; ++r) {
        RunRound(client, static_cast<Round>((r + c) % 4));
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }

  // Every test ran to its end without its manager; the last of them, and the
  // managers dying on their own receive threads, need a few seconds more.
  const std::size_t tests = 1 + kClients * kRoundsEach / 4;
  EXPECT_TRUE(uplink.WaitForCommand(PellixCmdType::Complete, tests, 60s));
  EXPECT_TRUE(downlink.WaitForCommand(PellixCmdType::Complete, tests, 60s));
  Held after = Now();
  for (const auto deadline = Clock::now() + 30s; !(after == before) && Clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    after = Now();
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(uplink.Commands(PellixCmdType::Complete).size(), tests);
  EXPECT_EQ(downlink.CompleteCounts().size(), tests);
}

}  // namespace
}  // namespace pellix::soak
