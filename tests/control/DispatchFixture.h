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
#include "protocol/CmdParser.h"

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

  // The agent's answers to these datagrams, in the order of the datagrams they
  // answer. A Ping with a fresh key follows them; its refusal marks the end,
  // and its reason lands in markerReason. The socket may dispatch two datagrams
  // of a burst at once when a receive wait ends amid it, so replies can arrive
  // out of order: a second Ping, sent once the first is answered, lets a late
  // one in, and the replies are matched to the datagrams by key.
  std::vector<Reply> RepliesTo(const std::vector<protocol::Bytes>& datagrams) {
    const std::size_t before = Replies().size();
    for (const protocol::Bytes& datagram : datagrams) {
      this->peer.SendToAgent(datagram);
    }
    const std::int32_t marker = Mark();
    const std::int32_t fence = Mark();
    std::vector<Reply> replies = Replies();
    replies.erase(replies.begin(), replies.begin() + static_cast<std::ptrdiff_t>(before));
    markerReason = 0;
    std::vector<Reply> answers;
    for (const Reply& reply : replies) {
      if (reply.second == marker && reply.first < 0) {
        markerReason = reply.first;
      } else if (reply.second != fence || reply.first >= 0) {
        answers.push_back(reply);
      }
    }
    return InSendOrder(answers, datagrams);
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
  // Sends a Ping with a fresh key and waits for its refusal.
  std::int32_t Mark() {
    const std::int32_t marker = mNextMarker++;
    this->peer.SendCommand(marker, PellixCmdType::Ping);
    const bool answered = this->peer.WaitFor(
        [marker](const std::vector<peer::ControlMessage>& all) {
          return std::any_of(all.begin(), all.end(), [marker](const peer::ControlMessage& m) {
            return m.valid && m.key == marker && m.command < 0;
          });
        },
        10s);
    EXPECT_TRUE(answered) << "no answer to the marker Ping " << marker;
    return marker;
  }

  // Each reply goes to the first datagram with its key that has none yet;
  // replies to no datagram stay last, in arrival order.
  static std::vector<Reply> InSendOrder(const std::vector<Reply>& replies,
                                        const std::vector<protocol::Bytes>& datagrams) {
    std::vector<std::int32_t> keys;
    for (const protocol::Bytes& datagram : datagrams) {
      keys.push_back(protocol::CmdParser(datagram).MessageKey());
    }
    std::vector<bool> taken(keys.size(), false);
    std::vector<std::pair<std::size_t, Reply>> placed;
    for (const Reply& reply : replies) {
      std::size_t at = 0;
      while (at < keys.size() && (taken[at] || keys[at] != reply.second)) {
        ++at;
      }
      if (at < keys.size()) {
        taken[at] = true;
      }
      placed.emplace_back(at, reply);
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Reply> ordered;
    for (const auto& entry : placed) {
      ordered.push_back(entry.second);
    }
    return ordered;
  }

  std::int32_t mNextMarker = 30000;
};

// An agent whose registration nobody acknowledges, fed by the peer.
class DispatchFixture : public RepliesFixture<AgentFixture> {
 protected:
  DispatchFixture() { peer.AckAttachAttempt(0); }
};

}  // namespace pellix::control::testing
