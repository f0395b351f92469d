#include "PeerSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <system_error>

namespace pellix::peer {

namespace {

// The receive stamp the kernel attached; the read time where it attached none.
std::chrono::system_clock::time_point KernelStamp(msghdr& message) {
  for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr;
       part = CMSG_NXTHDR(&message, part)) {
    if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(part), sizeof stamp);
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    }
  }
  return std::chrono::system_clock::now();
}

}  // namespace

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
  if (receiveBuffer > 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address = Loopback(port);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::system_category(), "bind");
  }
  bound = ntohs(address.sin_port);
  return fd;
}

PeerSocket::PeerSocket(std::uint16_t port, int receiveBuffer)
    : mFd(OpenBound(port, receiveBuffer, mPort)) {
  const int on = 1;
  ::setsockopt(mFd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  mThread = std::thread([this] { Run(); });
}

PeerSocket::~PeerSocket() {
  mStop = true;
  mThread.join();
  ::close(mFd);
}

void PeerSocket::SetScript(Script script) {
  std::lock_guard lock(mMutex);
  mScript = std::move(script);
}

void PeerSocket::Send(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
  ::sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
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
  return mChanged.wait_for(lock, timeout, [&] { return done(mDatagrams); });
}

bool PeerSocket::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitFor([count](const std::vector<Datagram>& all) { return all.size() >= count; },
                 timeout);
}

void PeerSocket::Run() {
  std::vector<std::uint8_t> buffer(65536);
  while (!mStop) {
    pollfd ready{mFd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) {
      continue;
    }
    sockaddr_in sender{};
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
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
    Datagram datagram{
        {buffer.begin(), buffer.begin() + size}, Clock::now(), KernelStamp(message), sender};
    Script script;
    {
      std::lock_guard lock(mMutex);
      mLastSender = sender;
      if (mRecording) {
        mDatagrams.push_back(datagram);
      }
      script = mScript;
    }
    mChanged.notify_all();
    if (script) {
      script(*this, datagram);
    }
  }
}

}  // namespace pellix::peer
