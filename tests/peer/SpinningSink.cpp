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
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  while (!mStop) {
    sockaddr_in sender{};
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(mFd, &message, MSG_DONTWAIT);
    if (size < 0) {
      continue;
    }
    auto segment = static_cast<std::size_t>(size);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int coalesced = 0;
        std::memcpy(&coalesced, CMSG_DATA(c), sizeof coalesced);
        segment = static_cast<std::size_t>(coalesced);
      }
    }
    const auto total = static_cast<std::size_t>(size);
    for (std::size_t offset = 0; offset < total || total == 0; offset += segment) {
      Take(buffer.data() + offset, std::min(segment, total - offset), &sender);
      if (total == 0) {
        break;
      }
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
    content.ReadInt16();
    content.ReadInt16();
    std::lock_guard lock(mMutex);
    mCompleteCounts.push_back(content.ReadInt64());
  }
  const protocol::Bytes ack =
      protocol::CmdBuilder::Construct(parser.MessageKey(), PellixCmdType::Ack, std::nullopt);
  ::sendto(mFd, ack.data(), ack.size(), 0, static_cast<const sockaddr*>(sender),
           sizeof(sockaddr_in));
}

}  // namespace pellix::peer
