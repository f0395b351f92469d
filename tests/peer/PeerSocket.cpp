#include "PeerSocket.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace pellix::peer {

sockaddr_in PeerSocket::Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int PeerSocket::OpenBound(std::uint16_t port, int receiveBuffer, std::uint16_t& bound) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    throw std::system_error(errno, std::system_category(), "socket");
  }
  // SO_RCVBUFFORCE may exceed the system's rmem_max but needs CAP_NET_ADMIN; without it the plain
  // option applies, capped at that limit.
  if (receiveBuffer > 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address = Loopback(port);
  socklen_t length = sizeof address;
  // getsockname overwrites address, so a request for port 0 yields the port the kernel chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::system_category(), "bind");
  }
  bound = ntohs(address.sin_port);
  return fd;
}

PeerSocket::PeerSocket(std::uint16_t port, int receiveBuffer, bool coalescing)
    : mFd(OpenBound(port, receiveBuffer, mPort)) {
  const int on = 1;
  if (coalescing) {
    ::setsockopt(mFd, SOL_UDP, UDP_GRO, &on, sizeof on);
  }
  ::setsockopt(mFd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  mThread = std::thread([this] { Run(); });
}

PeerSocket::~PeerSocket() {
  // Run notices within one poll timeout, 50 ms, unless a script is still running, which join waits
  // for.
  mStop = true;
  mThread.join();
  ::close(mFd);
}

void PeerSocket::SetScript(Script script) {
  std::lock_guard lock(mMutex);
  mScript = std::move(script);
}

void PeerSocket::SetFilter(Filter filter) {
  std::lock_guard lock(mMutex);
  mFilter = std::move(filter);
}

void PeerSocket::Send(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
  ::sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool PeerSocket::SendSegments(int fd, const std::uint8_t* bytes, std::size_t length,
                              std::size_t segment, const sockaddr_in* to) {
  iovec data{const_cast<std::uint8_t*>(bytes), length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(to);
  message.msg_namelen = to == nullptr ? 0 : sizeof *to;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  const auto size = static_cast<std::uint16_t>(segment);
  std::memcpy(CMSG_DATA(header), &size, sizeof size);
  return ::sendmsg(fd, &message, 0) == static_cast<ssize_t>(length);
}

void PeerSocket::Reply(const std::vector<std::uint8_t>& bytes) {
  sockaddr_in to{};
  {
    std::lock_guard lock(mMutex);
    to = mLastSender;
  }
  Send(bytes, to);
}

std::vector<Datagram> PeerSocket::Datagrams() const {
  std::lock_guard lock(mMutex);
  return mDatagrams;
}

std::size_t PeerSocket::Count() const {
  std::lock_guard lock(mMutex);
  return mDatagrams.size();
}

void PeerSocket::Clear() {
  std::lock_guard lock(mMutex);
  mDatagrams.clear();
}

bool PeerSocket::WaitFor(const std::function<bool(const std::vector<Datagram>&)>& done,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  // The predicate runs with mMutex held, so it must use its argument and not call Datagrams or
  // Count here.
  return mChanged.wait_for(lock, timeout, [&] { return done(mDatagrams); });
}

bool PeerSocket::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitFor([count](const std::vector<Datagram>& all) { return all.size() >= count; },
                 timeout);
}

namespace {

// The steady clock's lead on the system clock, which the kernel's receive
// times are on: one for the process, so arrivals at all sockets compare exactly.
Clock::duration ClockOffset() {
  static const Clock::duration offset =
      Clock::now().time_since_epoch() - std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::system_clock::now().time_since_epoch());
  return offset;
}

// The size of each datagram of a coalesced run, or the whole read's.
std::size_t SegmentOf(msghdr& message, std::size_t total) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int segment = 0;
      std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
      return static_cast<std::size_t>(segment);
    }
  }
  return total;
}

// The kernel's receive time of a read, on the steady clock: all datagrams
// of one offload send share it.
Clock::time_point ArrivalOf(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      return Clock::time_point(ClockOffset() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::seconds(stamp.tv_sec) +
                                                   std::chrono::nanoseconds(stamp.tv_nsec)));
    }
  }
  return Clock::now();
}

}  // namespace

bool PeerSocket::ReadOnce(int fd, std::vector<std::uint8_t>& buffer, Read& read) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(timespec))];
  read.sender = {};
  iovec data{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &read.sender;
  message.msg_namelen = sizeof read.sender;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = ::recvmsg(fd, &message, MSG_DONTWAIT);
  if (size < 0) {
    return false;
  }
  read.size = static_cast<std::size_t>(size);
  read.segment = std::max<std::size_t>(SegmentOf(message, read.size), 1);
  read.arrival = ArrivalOf(message);
  return true;
}

void PeerSocket::EachDatagram(const std::vector<std::uint8_t>& buffer, const Read& read,
                              const std::function<void(std::span<const std::uint8_t>)>& take) {
  std::size_t offset = 0;
  do {
    const std::size_t length = std::min(read.segment, read.size - offset);
    take(std::span<const std::uint8_t>(buffer).subspan(offset, length));
    offset += length;
  } while (offset < read.size);
}

// Reads take the coalesced runs of receive offload where it is on, as a
// server built for fast links does; every datagram is still handled on its own.
void PeerSocket::Run() {
  std::vector<std::uint8_t> buffer(65536);
  Read read;
  while (!mStop) {
    pollfd ready{mFd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0 || !ReadOnce(mFd, buffer, read)) {
      continue;
    }
    Script script;
    Filter filter;
    {
      std::lock_guard lock(mMutex);
      mLastSender = read.sender;
      script = mScript;
      filter = mFilter;
    }
    EachDatagram(buffer, read, [&](std::span<const std::uint8_t> datagram) {
      Handle(datagram, read.arrival, read.sender, script, filter);
    });
    mChanged.notify_all();
  }
}

void PeerSocket::Handle(std::span<const std::uint8_t> bytes, Clock::time_point arrival,
                        const sockaddr_in& sender, const Script& script, const Filter& filter) {
  if (filter && filter(bytes, arrival)) {
    return;
  }
  const Datagram datagram{{bytes.begin(), bytes.end()}, arrival, sender};
  if (mRecording) {
    std::lock_guard lock(mMutex);
    mDatagrams.push_back(datagram);
  }
  if (script) {
    script(*this, datagram);
  }
}

}  // namespace pellix::peer
