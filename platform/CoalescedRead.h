#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace pellix::platform {

// One read of a socket with receive offload on: the kernel hands over a run
// of datagrams of one sender, all of one size but the last, which may be
// shorter. They are then taken out one at a time, in order.
class CoalescedRead {
 public:
  // Room for the largest run the kernel coalesces.
  static constexpr std::size_t CAPACITY = 65536;

  CoalescedRead();

  // recvmsg into the buffer; the length the kernel reported (MSG_TRUNC is
  // added), or -1 with errno. Nothing is handed out before Keep.
  ssize_t Read(int fd, int flags, sockaddr_in& from);
  // Hands out the run just read.
  void Keep(std::size_t length);
  // The next datagram of the run; false once none is left.
  bool Next(std::span<const std::uint8_t>& datagram);

 private:
  std::unique_ptr<std::uint8_t[]> mBytes;
  // The size of each datagram the last read coalesced; 0 for a single one.
  std::size_t mSegment = 0;
  std::size_t mOffset = 0;
  std::size_t mLength = 0;
  bool mPending = false;
};

}  // namespace pellix::platform
