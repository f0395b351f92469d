#pragma once

#include <asio/ip/udp.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "platform/OperationResult.h"
#include "platform/SocketError.h"

namespace pellix::platform {

using Endpoint = asio::ip::udp::endpoint;

// An IPv4 UDP socket whose sends and receives are blocking calls made on the
// caller's thread, each ended within its timeout, counted from the call's
// start. An operation whose wait has ended is over: a datagram that comes
// later stays queued for the next receive, and a send that could not go is
// not sent. One receive waits at a time; a receive made meanwhile waits for
// its turn within its own timeout. A received datagram is dispatched on the
// receiving thread once the receive has let the socket go, so the dispatch
// may receive, send, close or destroy the socket.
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
  // Fixes the peer: from then on only datagrams whose sender is the peer are
  // dispatched, whatever the connect did. Returns the connect's error. The
  // connect has the socket to itself: it waits for the calls under way (at
  // most their timeouts), and calls made meanwhile wait for it. While the
  // socket is not connected, a send to the peer or a receive that finds no
  // other call under way connects again.
  SocketError Connect(const Endpoint& remote);
  Endpoint LocalEndpoint() const;

  OperationResult SendTo(std::span<const std::uint8_t> data, const Endpoint& remote,
                         std::chrono::milliseconds timeout);
  // A datagram longer than bufferSize completes with MessageSize and is not dispatched.
  OperationResult ReceiveFrom(std::int32_t bufferSize, std::chrono::milliseconds timeout,
                              const Dispatch& dispatch);

  // Ends the waits under way and returns once no call is inside the socket.
  // It never waits for a dispatch: a datagram taken before Close began may
  // still be dispatched; one that Close finds is not.
  void Close();

 private:
  using Clock = std::chrono::steady_clock;
  class Entry;
  struct Received;

  OperationResult Receive(std::chrono::milliseconds timeout, Received& received);
  int ReceiveWithin(Received& received, Clock::time_point deadline,
                    std::chrono::milliseconds timeLeft);
  int ReceiveOnce(Received& received, int flags);
  int SendWithin(std::span<const std::uint8_t> data, const Endpoint& remote, bool toPeer,
                 std::chrono::milliseconds timeout);
  int SendOnce(std::span<const std::uint8_t> data, const Endpoint& remote, bool toPeer, int flags);
  bool ToPeer(const Endpoint& remote);
  bool Reconnect(std::uint64_t peer);
  bool Enter();
  bool EnterAfterConnect();
  void Leave();
  void LeaveWatched();
  void WaitAlone();
  bool TryAlone();
  void EndAlone();
  bool PollUntil(short events, Clock::time_point deadline) const;
  bool TryTurn();
  bool WaitTurn(Clock::time_point deadline);
  void ReleaseTurn();
  void SetReceiveTimeout(std::chrono::milliseconds timeout);
  void SetSendTimeout(std::chrono::milliseconds timeout);
  void SetOption(int level, int name, const void* value, std::size_t size);
  bool Closed() const;

  const int mFd;
  // Calls inside the socket, with flags for Close and for a connect under way.
  std::atomic<std::uint32_t> mUsers{0};
  std::mutex mMutex;
  std::condition_variable mIdle;
  bool mFdClosed = false;
  // The peer's address and port with flags for set and connected, in one
  // word: sends and receives read it without a lock.
  std::atomic<std::uint64_t> mPeer{0};
  // One Connect at a time.
  std::mutex mConnectMutex;
  // A refusal that an ICMP message left, picked up by a receive: the next send reports it.
  std::atomic<int> mPeerError{0};
  // The receive turn; waiters sleep on mTurnFree.
  std::atomic<bool> mTurn{false};
  std::atomic<int> mTurnWaiters{0};
  std::mutex mTurnMutex;
  std::condition_variable mTurnFree;
  // SO_RCVTIMEO as last set, in microseconds; touched by the turn's holder only.
  std::int64_t mReceiveTimeout = -1;
  // SO_SNDTIMEO as last set, in microseconds.
  std::atomic<std::int64_t> mSendTimeout{-1};
};

}  // namespace pellix::platform
