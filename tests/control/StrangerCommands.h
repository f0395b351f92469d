#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ControlPeer.h"
#include "DispatchFixture.h"

namespace pellix::control::testing {

// A Ping and a test order (of a protocol that fails to start, so no test
// runs) from another port on 127.0.0.1, then the same from the server: only
// the server's are answered, and only to the server.
inline void ExpectOnlyTheServersCommandsAnswered(peer::ControlPeer& server) {
  using namespace std::chrono_literals;
  constexpr std::int32_t kFailedToStart = -101;
  const protocol::Bytes order = OrderBlock({7, 1, 1, 1, 3, 0, 1024, 0, 0, 2, 0, 100, 0, 0});
  peer::PeerSocket stranger;
  stranger.Send(Command(77, PellixCmdType::Ping), server.Agent());
  stranger.Send(Command(78, PellixCmdType::ThroughputTest, order), server.Agent());
  server.SendCommand(79, PellixCmdType::Ping);
  server.SendCommand(80, PellixCmdType::ThroughputTest, order);
  EXPECT_TRUE(server.WaitForMessage(PellixCmdType::CommandNotSupported, 79, 5s));
  EXPECT_TRUE(server.WaitForMessage(static_cast<PellixCmdType>(kFailedToStart), 80, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stranger.Count(), 0u);
  for (const peer::ControlMessage& message : server.Messages()) {
    EXPECT_NE(message.key, 77);
    EXPECT_NE(message.key, 78);
  }
}

}  // namespace pellix::control::testing
