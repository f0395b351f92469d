#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AgentFixture.h"
#include "protocol/CmdBuilder.h"

namespace pellix::control::testing {

using protocol::PellixCmdType;

// What the agent answered: command (negative for a NAck) and key.
using Reply = std::pair<std::int32_t, std::int32_t>;

inline protocol::Bytes Command(std::int32_t key, PellixCmdType command,
                               const protocol::OptionalBytes& content = std::nullopt) {
  return protocol::CmdBuilder::Construct(key, command, content);
}

inline protocol::Bytes Command(std::int32_t key, std::int32_t command) {
  return Command(key, static_cast<PellixCmdType>(command));
}

// A test order's parameter block: 14 little-endian 16-bit values, then extra bytes.
inline protocol::Bytes OrderBlock(const std::array<std::int16_t, 14>& values,
                                  std::size_t extra = 0) {
  protocol::Bytes bytes;
  for (const std::int16_t value : values) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
  }
  bytes.resize(bytes.size() + extra, 0xEE);
  return bytes;
}

// What an agent answers to the datagrams of a fixture's control peer.
template <typename Fixture>
class RepliesFixture : public Fixture {
 protected:
  std::vector<Reply> Replies() const {
    std::vector<Reply> replies;
    for (const peer::ControlMessage& m : this->peer.Messages()) {
      if (m.valid && m.command != static_cast<std::int32_t>(PellixCmdType::Attach) &&
          m.command != static_cast<std::int32_t>(PellixCmdType::Release)) {
        replies.emplace_back(m.command, m.key);
      }
    }
    return replies;
  }

  // The agent's answers to these datagrams. A Ping with a fresh key follows
  // them; as the agent answers in arrival order, its refusal marks the end.
  // The refusal's reason lands in markerReason.
  std::vector<Reply> RepliesTo(const std::vector<protocol::Bytes>& datagrams) {
    const std::size_t before = Replies().size();
    for (const protocol::Bytes& datagram : datagrams) {
      this->peer.SendToAgent(datagram);
    }
    const std::int32_t marker = mNextMarker++;
    this->peer.SendCommand(marker, PellixCmdType::Ping);
    const auto isMarker = [marker](const Reply& r) { return r.second == marker && r.first < 0; };
    const bool answered = this->peer.WaitFor(
        [marker](const std::vector<peer::ControlMessage>& all) {
          return std::any_of(all.begin(), all.end(), [marker](const peer::ControlMessage& m) {
            return m.valid && m.key == marker && m.command < 0;
          });
        },
        10s);
    EXPECT_TRUE(answered) << "no answer to the marker Ping " << marker;
    std::vector<Reply> replies = Replies();
    replies.erase(replies.begin(), replies.begin() + static_cast<std::ptrdiff_t>(before));
    const auto end = std::find_if(replies.begin(), replies.end(), isMarker);
    markerReason = end != replies.end() ? end->first : 0;
    replies.erase(end, replies.end());
    return replies;
  }

  // A finished test clears the busy state just after its last text: Pings
  // until one is no longer refused as busy.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      if (RepliesTo({}).empty() &&
          markerReason == static_cast<std::int32_t>(PellixCmdType::CommandNotSupported)) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::int32_t markerReason = 0;

 private:
  std::int32_t mNextMarker = 30000;
};

// An agent whose registration nobody acknowledges, fed by the peer.
class DispatchFixture : public RepliesFixture<AgentFixture> {
 protected:
  DispatchFixture() { peer.AckAttachAttempt(0); }
};

}  // namespace pellix::control::testing
