#include "platform/CoalescedRead.h"

#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace pellix::platform {

CoalescedRead::CoalescedRead() : mBytes(std::make_unique_for_overwrite<std::uint8_t[]>(CAPACITY)) {}

ssize_t CoalescedRead::Read(int fd, int flags, sockaddr_in& from) {
  iovec buffer{mBytes.get(), CAPACITY};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &buffer;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t length = ::recvmsg(fd, &message, flags | MSG_TRUNC);
  mSegment = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); length >= 0 && c != nullptr;
       c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int segment = 0;
      std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
      mSegment = segment > 0 ? static_cast<std::size_t>(segment) : 0;
    }
  }
  return length;
}

void CoalescedRead::Keep(std::size_t length) {
  mLength = length;
  mOffset = 0;
  mPending = true;
}

bool CoalescedRead::Next(std::span<const std::uint8_t>& datagram) {
  if (!mPending) {
    return false;
  }
  const std::size_t size = mSegment == 0 ? mLength : std::min(mSegment, mLength - mOffset);
  datagram = std::span<const std::uint8_t>(mBytes.get() + mOffset, size);
  mOffset += size;
  // A single datagram may be empty; a run ends with its last byte.
  mPending = size != 0 && mOffset < mLength;
  return true;
}

}  // namespace pellix::platform
