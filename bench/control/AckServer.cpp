/*
 * Answers Attach and Release datagrams on a loopback UDP socket with an Ack that carries the
 * request's own message key. The constructor binds the socket and only then starts the thread that
 * runs the receive loop. The destructor raises mStop, ends the blocked receive, joins the thread
 * and closes the socket last.
 */
#include "AckServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"

namespace pellix::bench {

using protocol::PellixCmdType;

AckServer::AckServer() : mFd(::socket(AF_INET, SOCK_DGRAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (mFd < 0 || ::bind(mFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot open the server socket");
  }
  // The bind asked for port 0, so the kernel picked a free one, which getsockname wrote back into
  // address.
  mPort = ntohs(address.sin_port);
  mThread = std::thread([this] { Run(); });
}

AckServer::~AckServer() {
  mStop = true;
  // Wakes the blocked receive.
  ::shutdown(mFd, SHUT_RDWR);
  mThread.join();
  ::close(mFd);
}

void AckServer::Run() {
  std::vector<std::uint8_t> buffer(4096);
  while (!mStop) {
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t size = ::recvfrom(mFd, buffer.data(), buffer.size(), 0,
                                    reinterpret_cast<sockaddr*>(&sender), &length);
    // Empty datagrams and failed receives both lead back to the mStop check.
    if (size <= 0) {
      continue;
    }
    const protocol::CmdParser command(protocol::Bytes(buffer.begin(), buffer.begin() + size));
    const auto id = static_cast<PellixCmdType>(command.CommandID());
    if (command.IsValid() && (id == PellixCmdType::Attach || id == PellixCmdType::Release)) {
      const protocol::Bytes ack =
          protocol::CmdBuilder::Construct(command.MessageKey(), PellixCmdType::Ack, std::nullopt);
      ::sendto(mFd, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&sender), length);
      ++mAcks;
    }
  }
}

}  // namespace pellix::bench
