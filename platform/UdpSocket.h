#pragma once

#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/AutoResetEvent.h"
#include "platform/OperationResult.h"

namespace pellix::platform {

using Endpoint = asio::ip::udp::endpoint;

// An IPv4 UDP socket whose sends and receives are blocking calls with a time
// limit, made on the calling thread, where the operation also completes. A
// receive whose wait ends before a datagram comes stays posted: an I/O thread
// completes it when one comes, unless a later call takes it over first. A send
// that the full buffer holds past its wait is posted the same way and still
// goes. At most one receive is under way at a time: a call made meanwhile
// waits for its turn. Connect comes before the sends.
class UdpSocket {
 public:
  using Dispatch = std::function<void(std::span<const std::uint8_t>)>;

  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  void SetReceiveBufferSize(std::int32_t bytes);
  // Asks past the system's normal limit where the process is allowed to.
  void SetReceiveBufferSizeForced(std::int32_t bytes);
  void SetSendBufferSize(std::int32_t bytes);
  // Datagrams too large for the path fail with MessageSize instead of being fragmented.
  void SetDontFragment(bool value);
  // Fixes the peer: only its datagrams are received from then on.
  void Connect(const Endpoint& remote);
  Endpoint LocalEndpoint() const;

  OperationResult SendTo(std::span<const std::uint8_t> data, const Endpoint& remote,
                         const std::shared_ptr<AutoResetEvent>& done,
                         std::chrono::milliseconds timeout);
  // A datagram longer than bufferSize completes with MessageSize and is not dispatched.
  OperationResult ReceiveFrom(std::int32_t bufferSize, const std::shared_ptr<AutoResetEvent>& done,
                              std::chrono::milliseconds timeout, Dispatch dispatch);

  // Ends posted operations; returns once no dispatch of this socket runs any more
  // (except one on the calling thread).
  void Close();

  class State;

 private:
  std::shared_ptr<State> mState;
};

}  // namespace pellix::platform
