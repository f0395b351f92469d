#include "ControlPeer.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"

namespace pellix::peer {

using protocol::PellixCmdType;

namespace {

std::vector<ControlMessage> ParseAll(const std::vector<Datagram>& datagrams) {
  std::vector<ControlMessage> messages;
  messages.reserve(datagrams.size());
  std::transform(datagrams.begin(), datagrams.end(), std::back_inserter(messages),
                 ControlPeer::Parse);
  return messages;
}

// Room for a burst of replies from many threads while the peer's thread is held up on a
// loaded machine: the kernel drops what does not fit.
constexpr int kReceiveBuffer = 4 << 20;

}  // namespace

ControlPeer::ControlPeer(std::uint16_t port) : mSocket(port, kReceiveBuffer) {
  // The callback uses this object's counters and settings. They are declared before mSocket, so
  // they exist before it and outlive it.
  mSocket.SetScript(
      [this](PeerSocket& socket, const Datagram& datagram) { Answer(socket, datagram); });
}

ControlMessage ControlPeer::Parse(const Datagram& datagram) {
  const protocol::CmdParser parser(datagram.bytes);
  return ControlMessage{parser.IsValid(), parser.CommandID(), parser.MessageKey(), parser.Content(),
                        datagram.arrival, datagram.stamp,     datagram.sender};
}

std::vector<ControlMessage> ControlPeer::Filter(const std::vector<ControlMessage>& all,
                                                PellixCmdType command) {
  std::vector<ControlMessage> matching;
  std::copy_if(all.begin(), all.end(), std::back_inserter(matching),
               [command](const ControlMessage& m) {
                 // An invalid datagram is left out even if its command number happens to match.
                 return m.valid && m.command == static_cast<std::int32_t>(command);
               });
  return matching;
}

void ControlPeer::Answer(PeerSocket& socket, const Datagram& datagram) {
  const ControlMessage message = Parse(datagram);
  if (!message.valid) {
    return;
  }
  std::optional<std::int32_t> ackKey;
  if (message.command == static_cast<std::int32_t>(PellixCmdType::Attach)) {
    // Attempts are counted whatever the script says, and the counts are never reset. If key 1 was
    // acknowledged at its first Attach, AckAttachAttempt(2) acknowledges the next Attach with key
    // 1, even from a new agent.
    const int attempt = ++mAttachCount[message.key];
    // Equality means one acknowledgement per key and setting: with 2, the first and third arrivals
    // get no reply.
    if (attempt == mAckAttachAttempt) {
      ackKey = message.key + mAttachAckKeyOffset;
    }
  } else if (message.command == static_cast<std::int32_t>(PellixCmdType::Release) && mAckRelease) {
    ackKey = message.key;
  }
  if (ackKey) {
    socket.Send(protocol::CmdBuilder::Construct(*ackKey, PellixCmdType::Ack, std::nullopt),
                datagram.sender);
  }
}

bool ControlPeer::HasAgent() const { return mSocket.Count() > 0; }

sockaddr_in ControlPeer::Agent() const {
  const std::vector<Datagram> all = mSocket.Datagrams();
  if (all.empty()) {
    // Guards front(), which is undefined on an empty vector.
    throw std::logic_error("the agent has not sent anything yet");
  }
  return all.front().sender;
}

void ControlPeer::SendToAgent(const protocol::Bytes& datagram) { mSocket.Send(datagram, Agent()); }

void ControlPeer::SendCommand(std::int32_t key, PellixCmdType command,
                              const protocol::OptionalBytes& content) {
  SendToAgent(protocol::CmdBuilder::Construct(key, command, content));
}

std::vector<ControlMessage> ControlPeer::Messages() const { return ParseAll(mSocket.Datagrams()); }

std::vector<ControlMessage> ControlPeer::Messages(PellixCmdType command) const {
  return Filter(Messages(), command);
}

bool ControlPeer::WaitFor(const Predicate& done, std::chrono::milliseconds timeout) const {
  // The predicate gets the whole history each time, not just the new messages, so it must judge
  // totals rather than keep a running count.
  return mSocket.WaitFor([&done](const std::vector<Datagram>& all) { return done(ParseAll(all)); },
                         timeout);
}

bool ControlPeer::WaitForMessage(PellixCmdType command, std::int32_t key,
                                 std::chrono::milliseconds timeout) const {
  return WaitFor(
      [command, key](const std::vector<ControlMessage>& all) {
        const auto matching = Filter(all, command);
        return std::any_of(matching.begin(), matching.end(),
                           [key](const ControlMessage& m) { return m.key == key; });
      },
      timeout);
}

bool ControlPeer::WaitForCount(PellixCmdType command, std::size_t count,
                               std::chrono::milliseconds timeout) const {
  return WaitFor(
      [command, count](const std::vector<ControlMessage>& all) {
        // Surplus messages also satisfy the wait; a test that needs an exact number must check
        // Messages() afterwards.
        return Filter(all, command).size() >= count;
      },
      timeout);
}

}  // namespace pellix::peer
