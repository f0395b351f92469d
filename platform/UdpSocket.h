#pragma once

#include <netinet/in.h>

#include <asio/ip/udp.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "platform/OperationResult.h"
#include "platform/SocketError.h"

namespace pellix::platform {

using Endpoint = asio::ip::udp::endpoint;

class CoalescedRead;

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
  // Told each error that a series send met.
  using SendFailed = std::function<void(SocketError)>;

  // The largest datagram a series send hands over in one go: the most a UDP
  // datagram may carry.
  static constexpr std::size_t MAX_SERIES_BYTES = 65507;
  static constexpr std::size_t MAX_SERIES_DATAGRAMS = 64;

  // The socket options that turn offload on; a test may name ones the kernel refuses.
  struct OffloadOptions {
    int segmentation;
    int coalescing;
  };
  static OffloadOptions KernelOffload();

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
  // For test traffic: a series goes to the kernel in segmentation-offload
  // sends, and receives take the coalesced reads of receive offload, each
  // still handing out one datagram. Either is left off where the kernel
  // refuses it. Call before any send or receive.
  void UseOffload(OffloadOptions options = KernelOffload());

  // Fixes the peer: from then on only datagrams whose sender is the peer are
  // dispatched, whatever the connect did, and sends to it go on the connected
  // socket. Never waits: while other calls are inside, the descriptor is
  // connected by the next call that finds none, and IOPending is returned;
  // otherwise the connect's error. While the socket is not connected, a send
  // to the peer or a receive that finds no other call inside connects again.
  SocketError Connect(const Endpoint& remote);
  Endpoint LocalEndpoint() const;

  OperationResult SendTo(std::span<const std::uint8_t> data, const Endpoint& remote,
                         std::chrono::milliseconds timeout);
  // How many datagrams of `size` bytes one SendSeries takes at once: 1 where
  // no segmentation offload serves them.
  std::size_t SeriesLimit(std::size_t size) const;
  // Sends the datagrams of `size` bytes that lie one after another in data,
  // at most SeriesLimit(size) of them, each as a datagram of its own on the
  // wire, in one segmentation-offload send where it can, each waiting at
  // most `timeout`. Where the kernel refuses the offload, this series and
  // every later one go datagram by datagram, so none is lost or doubled.
  void SendSeries(std::span<const std::uint8_t> data, std::size_t size, const Endpoint& remote,
                  std::chrono::milliseconds timeout, const SendFailed& failed);
  // A datagram longer than bufferSize completes with MessageSize and is not dispatched.
  OperationResult ReceiveFrom(std::int32_t bufferSize, std::chrono::milliseconds timeout,
                              const Dispatch& dispatch);

  // Ends the waits under way and returns once no call is inside the socket,
  // nor waiting to get in. It never waits for a dispatch: a datagram taken
  // before Close began may still be dispatched; one that Close finds is not.
  void Close();

 private:
  using Clock = std::chrono::steady_clock;
  class Entry;
  struct Received;
  struct Outgoing;
  struct Attempt;

  Attempt Send(const Outgoing& out, std::chrono::milliseconds timeout);
  Attempt SendAfterFirstAttempt(const Outgoing& out, std::chrono::milliseconds timeout, int error,
                                int kept);
  int SendOnce(const Outgoing& out, int flags);
  bool Refused(const Attempt& attempt);
  OperationResult Receive(std::chrono::milliseconds timeout, Received& received);
  int ReceiveWithin(Received& received, Clock::time_point deadline,
                    std::chrono::milliseconds timeLeft);
  int ReceiveOnce(Received& received, int flags);
  bool FromPeer(const sockaddr_in& from) const;
  static int Deliver(Received& received, std::span<const std::uint8_t> datagram);
  bool ToPeer(const Endpoint& remote);
  bool Reconnect(std::uint64_t peer);
  int ConnectAlone(std::uint64_t peer, const void* address, std::size_t length);
  bool Enter();
  void Leave();
  void LeaveWatched();
  bool Alone() const;
  bool PollUntil(short events, Clock::time_point deadline) const;
  bool TryTurn();
  bool WaitTurn(Clock::time_point deadline);
  void ReleaseTurn();
  void SetReceiveTimeout(std::chrono::milliseconds timeout);
  void SetSendTimeout(std::chrono::milliseconds timeout);
  void SetOption(int level, int name, const void* value, std::size_t size);
  bool Closed() const;

  const int mFd;
  // Calls inside the socket, with a flag for Close.
  std::atomic<std::uint32_t> mUsers{0};
  std::mutex mMutex;
  std::condition_variable mIdle;
  bool mFdClosed = false;
  // The peer's address and port with flags for set and connected, in one
  // word: sends and receives read it without a lock.
  std::atomic<std::uint64_t> mPeer{0};
  // An error that an ICMP message left, picked up by a receive: the next send reports it.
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
  // Segmentation offload serves series until the kernel refuses it.
  std::atomic<bool> mSegmenting{false};
  // The datagrams of a coalesced read not yet handed out; used by the turn's holder.
  std::unique_ptr<CoalescedRead> mCoalesced;
};

}  // namespace pellix::platform
