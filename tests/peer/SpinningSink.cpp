/*
 * Receives uplink datagrams in a busy loop on its own thread, counts traffic and acknowledges two
 * kinds of command. Run sorts datagrams by their first bytes and hands the rest to Answer, which
 * parses, records and replies. The traffic count is atomic, the list of reported counts is behind
 * mMutex, and the destructor joins the thread before closing the socket.
 */
#include "SpinningSink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "PeerSocket.h"
#include "protocol/ByteArrayParser.h"
#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"

namespace pellix::peer {

using protocol::PellixCmdType;

SpinningSink::SpinningSink() : mFd(PeerSocket::OpenBound(0, 64 << 20, mPort)) {
  mThread = std::thread([this] { Run(); });
}

SpinningSink::~SpinningSink() {
  mStop = true;
  mThread.join();
  ::close(mFd);
}

std::vector<std::int64_t> SpinningSink::CompleteCounts() const {
  std::lock_guard lock(mMutex);
  return mCompleteCounts;
}

void SpinningSink::Run() {
  std::vector<std::uint8_t> buffer(65536);
  while (!mStop) {
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    // MSG_DONTWAIT returns at once when nothing is queued, so an idle loop still sees mStop
    // without delay.
    const ssize_t size = ::recvfrom(mFd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &length);
    if (size < 0) {
      continue;
    }
    if (size >= 3 && std::memcmp(buffer.data(), "TRA", 3) == 0) {
      ++mTraffic;
    } else {
      Answer(buffer.data(), static_cast<std::size_t>(size), &sender);
    }
  }
}

void SpinningSink::Answer(const std::uint8_t* bytes, std::size_t length, const void* sender) {
  const protocol::CmdParser parser(protocol::Bytes(bytes, bytes + length));
  const auto command = static_cast<PellixCmdType>(parser.CommandID());
  if (!parser.IsValid() ||
      (command != PellixCmdType::Started && command != PellixCmdType::Complete)) {
    return;
  }
  if (command == PellixCmdType::Complete) {
    protocol::ByteArrayParser content(parser.Content());
    // Skips two 16-bit fields that precede the 64-bit count.
    content.ReadInt16();
    content.ReadInt16();
    std::lock_guard lock(mMutex);
    mCompleteCounts.push_back(content.ReadInt64());
  }
  // Sent after the count is stored, so a sender holding this acknowledgement finds its count in
  // CompleteCounts.
  const protocol::Bytes ack =
      protocol::CmdBuilder::Construct(parser.MessageKey(), PellixCmdType::Ack, std::nullopt);
  ::sendto(mFd, ack.data(), ack.size(), 0, static_cast<const sockaddr*>(sender),
           sizeof(sockaddr_in));
}

}  // namespace pellix::peer
