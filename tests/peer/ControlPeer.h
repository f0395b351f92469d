#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "PeerSocket.h"
#include "protocol/Bytes.h"
#include "protocol/PellixCmdType.h"

namespace pellix::peer {

// A command message as the server received it.
struct ControlMessage {
  bool valid = false;
  std::int32_t command = 0;
  std::int32_t key = 0;
  protocol::OptionalBytes content;
  Clock::time_point arrival;
  std::chrono::system_clock::time_point stamp;  // the kernel's (Datagram)
  sockaddr_in sender{};
};

// The control port of the test server on 127.0.0.1 (ephemeral port unless
// told; a fixed one lets a test bring the server back where it was). It
// answers the agent by script: acknowledge the k-th Attach of each key (a
// registration cycle), acknowledge Release or not, and sends whatever a test
// asks for to the agent.
class ControlPeer {
 public:
  using Predicate = std::function<bool(const std::vector<ControlMessage>&)>;

  explicit ControlPeer(std::uint16_t port = 0);

  std::uint16_t Port() const { return mSocket.Port(); }
  PeerSocket& Socket() { return mSocket; }

  // 0 never acknowledges an Attach.
  void AckAttachAttempt(int attempt) { mAckAttachAttempt = attempt; }
  // Added to the key of every Attach acknowledgement; non-zero acknowledges the wrong key.
  void AttachAckKeyOffset(std::int32_t offset) { mAttachAckKeyOffset = offset; }
  void AckRelease(bool ack) { mAckRelease = ack; }

  // The agent is the sender of the first datagram; false while none came.
  bool HasAgent() const;
  sockaddr_in Agent() const;
  void SendToAgent(const protocol::Bytes& datagram);
  void SendCommand(std::int32_t key, protocol::PellixCmdType command,
                   const protocol::OptionalBytes& content = std::nullopt);

  std::vector<ControlMessage> Messages() const;
  std::vector<ControlMessage> Messages(protocol::PellixCmdType command) const;
  bool WaitFor(const Predicate& done, std::chrono::milliseconds timeout) const;
  // Waits for a message with this command and key.
  bool WaitForMessage(protocol::PellixCmdType command, std::int32_t key,
                      std::chrono::milliseconds timeout) const;
  bool WaitForCount(protocol::PellixCmdType command, std::size_t count,
                    std::chrono::milliseconds timeout) const;

  static ControlMessage Parse(const Datagram& datagram);
  static std::vector<ControlMessage> Filter(const std::vector<ControlMessage>& all,
                                            protocol::PellixCmdType command);

 private:
  void Answer(PeerSocket& socket, const Datagram& datagram);

  std::atomic<int> mAckAttachAttempt{1};
  std::atomic<std::int32_t> mAttachAckKeyOffset{0};
  std::atomic<bool> mAckRelease{true};
  // Attach datagrams seen per key; touched by the receive thread only.
  std::map<std::int32_t, int> mAttachCount;
  PeerSocket mSocket;
};

}  // namespace pellix::peer
