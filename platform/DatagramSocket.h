#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>

#include "platform/Event.h"
#include "platform/HostName.h"
#include "platform/SocketError.h"

namespace pellix::platform {

// A message socket: connects to a host name and a service given as text
// (resolved, so names work), sends one whole datagram per call without making
// the sender wait, and raises MessageReceived with one whole datagram of the
// connected peer on a receive thread of its own. Built on UdpSocket; resolves
// and connects on the I/O threads.
class DatagramSocket {
 public:
  using MessageReceivedEvent = Event<const DatagramSocket&, std::span<const std::uint8_t>>;

  DatagramSocket();
  // Ends the receive thread; no MessageReceived runs afterwards. A handler
  // may let the socket go: the handlers after it in that raise are not called.
  ~DatagramSocket();
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  void InboundBufferSizeInBytes(std::int32_t bytes);
  // Sets IP_PMTUDISC_DO: a datagram is never fragmented on its way.
  void DontFragment(bool value);
  bool DontFragment() const;

  // Resolves on an I/O thread and connects there; a connect may be repeated.
  // The future throws what the resolve or the connect failed with: a connect
  // error by its socket error's name, and the socket is not connected then.
  std::future<void> ConnectAsync(const HostName& remoteHost, const std::string& remoteServiceName);
  // Sends one datagram to the connected peer without waiting and returns the
  // socket's error; WouldBlock when it cannot go at once (it is not sent
  // later). Throws while not connected.
  SocketError Send(std::span<const std::uint8_t> datagram);

  // Ends the receive thread and refuses further sends; waits out a
  // MessageReceived that runs on another thread.
  void Close();

  class State;

 private:
  std::shared_ptr<State> mState;

 public:
  // Lives with the receive thread, so a handler may let the socket go.
  MessageReceivedEvent& MessageReceived;
};

}  // namespace pellix::platform
