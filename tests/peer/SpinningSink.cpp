#include "SpinningSink.h"

#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "PeerSocket.h"
#include "protocol/ByteArrayParser.h"
#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"

namespace pellix::peer {

using protocol::PellixCmdType;

SpinningSink::SpinningSink() : mFd(PeerSocket::OpenBound(0, 64 << 20, mPort)) {
  const int on = 1;
  ::setsockopt(mFd, SOL_UDP, UDP_GRO, &on, sizeof on);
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

void SpinningSink::Reset() {
  mTraffic = 0;
  mGaps = 0;
  mNextSequence = 0;
  std::lock_guard lock(mMutex);
  mCompleteCounts.clear();
}

void SpinningSink::Run() {
  std::vector<std::uint8_t> buffer(65536);
  PeerSocket::Read read;
  while (!mStop) {
    if (PeerSocket::ReadOnce(mFd, buffer, read)) {
      PeerSocket::EachDatagram(buffer, read, [&](std::span<const std::uint8_t> datagram) {
        Take(datagram.data(), datagram.size(), &read.sender);
      });
    }
  }
}

void SpinningSink::Take(const std::uint8_t* bytes, std::size_t length, const void* sender) {
  if (length < 11 || std::memcmp(bytes, "TRA", 3) != 0) {
    Answer(bytes, length, sender);
    return;
  }
  std::uint32_t sequence = 0;
  std::memcpy(&sequence, bytes + 7, sizeof sequence);
  mGaps += sequence != mNextSequence.load(std::memory_order_relaxed) ? 1 : 0;
  mNextSequence.store(sequence + 1, std::memory_order_relaxed);
  mTraffic.fetch_add(1, std::memory_order_relaxed);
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
